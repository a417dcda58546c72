// Bitmaps: storage, pixels, locking, PNG decoding and encoding, streams over global memory.
#include "Platform/Gdiplus/GdiplusInternal.h"

#include "Platform/Win32/GlobalMemory.h"

#include <atomic>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace gdiplus
{
std::atomic<long> gLiveObjects{0};
std::atomic<std::size_t> gDrawImageCalls{0};
std::atomic<std::size_t> gCreateTextureCalls{0};
std::atomic<std::size_t> gClonePathCalls{0};
std::atomic<std::size_t> gDrawCachedBitmapCalls{0};
std::atomic<std::size_t> gDecodeCalls{0};
std::atomic<std::size_t> gDecodedBytes{0};

std::uint32_t BlendOver(std::uint32_t destination, std::uint32_t source)
{
    const std::uint32_t sa = source >> 24;
    if (sa == 255)
        return source;
    if (sa == 0)
        return destination;
    const std::uint32_t da = destination >> 24;
    const double s = sa / 255.0;
    const double d = da / 255.0 * (1.0 - s);
    const double out = s + d;
    std::uint32_t result = static_cast<std::uint32_t>(std::lround(out * 255.0)) << 24;
    for (int shift = 0; shift < 24; shift += 8)
    {
        const double sc = (source >> shift) & 0xFF;
        const double dc = (destination >> shift) & 0xFF;
        const long channel = std::lround((sc * s + dc * d) / out);
        result |= static_cast<std::uint32_t>(std::clamp(channel, 0L, 255L)) << shift;
    }
    return result;
}

std::uint32_t Premultiply(std::uint32_t value)
{
    const std::uint32_t a = value >> 24;
    if (a == 255)
        return value;
    std::uint32_t result = a << 24;
    for (int shift = 0; shift < 24; shift += 8)
        result |= (((value >> shift) & 0xFF) * a + 127) / 255 << shift;
    return result;
}

std::uint32_t Unpremultiply(std::uint32_t value)
{
    const std::uint32_t a = value >> 24;
    if (a == 255)
        return value;
    if (a == 0)
        return 0;
    std::uint32_t result = a << 24;
    for (int shift = 0; shift < 24; shift += 8)
        result |= std::min<std::uint32_t>(255, (((value >> shift) & 0xFF) * 255 + a / 2) / a) << shift;
    return result;
}

cairo_surface_t* PremultipliedCopy(const GpImage& image, INT x, INT y, INT width, INT height)
{
    const INT left = std::max(x, 0);
    const INT top = std::max(y, 0);
    const INT right = std::min(x + width, image.width);
    const INT bottom = std::min(y + height, image.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (INT row = top; row < bottom; ++row)
    {
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(row - y) * stride);
        for (INT column = left; column < right; ++column)
            out[column - x] = Premultiply(image.Pixel(column, row));
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}
} // namespace gdiplus

using namespace gdiplus;

std::uint32_t GpImage::Pixel(INT x, INT y) const
{
    std::uint32_t value;
    std::memcpy(&value, Row(y) + static_cast<std::ptrdiff_t>(x) * 4, 4);
    return value;
}

void GpImage::SetPixel(INT x, INT y, std::uint32_t value)
{
    std::memcpy(Row(y) + static_cast<std::ptrdiff_t>(x) * 4, &value, 4);
}

GpBrush::~GpBrush()
{
    if (texture != nullptr)
        cairo_surface_destroy(texture);
}

namespace
{
// GDI+ refuses images it could not address with 32-bit strides.
constexpr INT LargestSide = 1 << 15;

// Whether a bitmap of this size can be held: its pixels addressed with 32-bit offsets, as the
// strides and the locked data give them.
bool FitsImage(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= LargestSide && height <= LargestSide &&
           width * 4 * height <= std::numeric_limits<INT>::max();
}

GpImage* NewImage(INT width, INT height)
{
    auto* image = new GpImage;
    image->width = width;
    image->height = height;
    image->stride = width * 4;
    image->own.assign(static_cast<std::size_t>(image->stride) * static_cast<std::size_t>(height), 0);
    image->scan0 = image->own.data();
    ++gLiveObjects;
    return image;
}

struct PngBytes
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngBytes*>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "truncated");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

[[noreturn]] void StopPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnorePngWarning(png_structp, png_const_charp) {}

// libpng's errors return here by longjmp: nothing on this frame may need a destructor.
bool ReadFirstRow(png_structp png, png_infop info, PngBytes* source, std::vector<std::uint8_t>* row)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, source, ReadPngBytes);
    png_read_info(png, info);
    row->resize(png_get_rowbytes(png, info));
    png_read_row(png, row->data(), nullptr);
    return true;
}

// A header may declare a size its data never fills: the image is allocated only once its first
// row (of the first pass, when interlaced) has decoded.
bool FirstRowDecodes(const std::vector<std::uint8_t>& bytes)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, StopPng, IgnorePngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    PngBytes source{bytes.data(), bytes.size(), 0};
    std::vector<std::uint8_t> row;
    const bool decoded = info != nullptr && ReadFirstRow(png, info, &source, &row);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return decoded;
}

// PNG bytes into a new bitmap, or null.
GpImage* DecodePng(const std::vector<std::uint8_t>& bytes)
{
    ++gDecodeCalls;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (bytes.empty() || !png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return nullptr;
    png.format = PNG_FORMAT_BGRA;
    if (!FitsImage(png.width, png.height) || !FirstRowDecodes(bytes))
    {
        png_image_free(&png);
        return nullptr;
    }
    GpImage* image = NewImage(static_cast<INT>(png.width), static_cast<INT>(png.height));
    gDecodedBytes += image->own.size();
    if (!png_image_finish_read(&png, nullptr, image->scan0, image->stride, nullptr))
    {
        png_image_free(&png);
        GdipDisposeImage(image);
        return nullptr;
    }
    return image;
}

class GlobalStream final : public IStream
{
public:
    GlobalStream(HGLOBAL memory, bool owns) : mMemory(memory), mOwns(owns) {}

    ULONG AddRef() override { return ++mCount; }
    ULONG Release() override
    {
        const ULONG left = --mCount;
        if (left == 0)
        {
            if (mOwns)
                GlobalFree(mMemory);
            delete this;
        }
        return left;
    }
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        const SIZE_T total = GlobalSize(mMemory);
        const SIZE_T available = mPosition < total ? total - mPosition : 0;
        const ULONG count = static_cast<ULONG>(std::min<SIZE_T>(available, size));
        if (count > 0)
        {
            const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(mMemory));
            if (bytes == nullptr)
                return E_FAIL;
            std::memcpy(buffer, bytes + mPosition, count);
            GlobalUnlock(mMemory);
        }
        mPosition += count;
        if (read != nullptr)
            *read = count;
        return count == size ? S_OK : S_FALSE;
    }

private:
    ~GlobalStream() = default;

    HGLOBAL mMemory;
    bool mOwns;
    std::atomic<ULONG> mCount{1};
    SIZE_T mPosition = 0;
};

bool InsideImage(const GpImage* image, INT x, INT y)
{
    return x >= 0 && y >= 0 && x < image->width && y < image->height;
}

std::string Utf8Path(const WCHAR* path)
{
    std::u16string wide(path);
    return std::filesystem::path(wide).string();
}
} // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream)
{
    if (stream == nullptr || memory == nullptr)
        return E_INVALIDARG;
    *stream = new GlobalStream(memory, deleteOnRelease != FALSE);
    return S_OK;
}

namespace
{
std::atomic<bool> gStartupRefused{false};
} // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output)
{
    if (token == nullptr || input == nullptr || input->GdiplusVersion != 1)
        return InvalidParameter;
    if (gStartupRefused)
        return GdiplusNotInitialized;
    *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {}

GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap)
{
    if (bitmap == nullptr || !FitsImage(width, height) || format != PixelFormat32bppARGB)
        return InvalidParameter;
    if (scan0 == nullptr)
    {
        *bitmap = NewImage(width, height);
        return Ok;
    }
    if (stride < width * 4 && -stride < width * 4)
        return InvalidParameter;
    auto* image = new GpImage;
    image->width = width;
    image->height = height;
    image->stride = stride;
    image->scan0 = scan0;
    ++gLiveObjects;
    *bitmap = image;
    return Ok;
}

GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap)
{
    if (stream == nullptr || bitmap == nullptr)
        return InvalidParameter;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;)
    {
        ULONG read = 0;
        if (FAILED(stream->Read(chunk, sizeof(chunk), &read)))
            return GenericError;
        bytes.insert(bytes.end(), chunk, chunk + read);
        if (read < sizeof(chunk))
            break;
    }
    GpImage* image = DecodePng(bytes);
    if (image == nullptr)
        return UnknownImageFormat;
    *bitmap = image;
    return Ok;
}

GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap)
{
    if (path == nullptr || bitmap == nullptr)
        return InvalidParameter;
    std::ifstream file(Utf8Path(path), std::ios::binary);
    if (!file)
        return FileNotFound;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    GpImage* image = DecodePng(bytes);
    if (image == nullptr)
        return UnknownImageFormat;
    *bitmap = image;
    return Ok;
}

GpStatus GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap)
{
    if (target == nullptr)
        return InvalidParameter;
    return GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, bitmap);
}

GpStatus GdipDisposeImage(GpImage* image)
{
    if (image == nullptr)
        return InvalidParameter;
    delete image;
    --gLiveObjects;
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width)
{
    if (image == nullptr || width == nullptr)
        return InvalidParameter;
    *width = static_cast<UINT>(image->width);
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height)
{
    if (image == nullptr || height == nullptr)
        return InvalidParameter;
    *height = static_cast<UINT>(image->height);
    return Ok;
}

GpStatus GdipGetImageBounds(GpImage* image, GpRectF* bounds, GpUnit* unit)
{
    if (image == nullptr || bounds == nullptr || unit == nullptr)
        return InvalidParameter;
    *bounds = GpRectF{0, 0, static_cast<REAL>(image->width), static_cast<REAL>(image->height)};
    *unit = UnitPixel;
    return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color)
{
    if (bitmap == nullptr || color == nullptr || !InsideImage(bitmap, x, y))
        return InvalidParameter;
    if (bitmap->locked)
        return WrongState;
    *color = bitmap->Pixel(x, y);
    return Ok;
}

GpStatus GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, ARGB color)
{
    if (bitmap == nullptr || !InsideImage(bitmap, x, y))
        return InvalidParameter;
    if (bitmap->locked)
        return WrongState;
    bitmap->SetPixel(x, y, color);
    return Ok;
}

GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* data)
{
    if (bitmap == nullptr || data == nullptr || format != PixelFormat32bppARGB)
        return InvalidParameter;
    const GpRect area = rect != nullptr ? *rect : GpRect{0, 0, bitmap->width, bitmap->height};
    if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 || area.Width > bitmap->width - area.X ||
        area.Height > bitmap->height - area.Y)
        return InvalidParameter;
    if (bitmap->locked)
        return WrongState;
    // The lock hands out a copy, as GDI+ does, so a read lock cannot change the image.
    const INT stride = area.Width * 4;
    bitmap->lockCopy.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(area.Height));
    for (INT row = 0; row < area.Height; ++row)
        std::memcpy(bitmap->lockCopy.data() + static_cast<std::ptrdiff_t>(row) * stride,
                    bitmap->Row(area.Y + row) + static_cast<std::ptrdiff_t>(area.X) * 4, static_cast<std::size_t>(stride));
    bitmap->locked = true;
    bitmap->lockRect = area;
    bitmap->lockFlags = flags;
    *data = BitmapData{static_cast<UINT>(area.Width), static_cast<UINT>(area.Height), stride, format,
                       bitmap->lockCopy.data(), 0};
    return Ok;
}

GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data)
{
    if (bitmap == nullptr || data == nullptr)
        return InvalidParameter;
    if (!bitmap->locked || data->Scan0 != bitmap->lockCopy.data())
        return WrongState;
    if ((bitmap->lockFlags & ImageLockModeWrite) != 0)
    {
        const GpRect& area = bitmap->lockRect;
        for (INT row = 0; row < area.Height; ++row)
            std::memcpy(bitmap->Row(area.Y + row) + static_cast<std::ptrdiff_t>(area.X) * 4,
                        bitmap->lockCopy.data() + static_cast<std::ptrdiff_t>(row) * area.Width * 4,
                        static_cast<std::size_t>(area.Width) * 4);
    }
    bitmap->locked = false;
    bitmap->lockCopy.clear();
    bitmap->lockCopy.shrink_to_fit();
    return Ok;
}

GpStatus GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                               GpBitmap** clone)
{
    if (source == nullptr || clone == nullptr || format != PixelFormat32bppARGB || x < 0 || y < 0 || width <= 0 ||
        height <= 0 || width > source->width - x || height > source->height - y)
        return InvalidParameter;
    if (source->locked)
        return WrongState;
    GpImage* copy = NewImage(width, height);
    for (INT row = 0; row < height; ++row)
        std::memcpy(copy->Row(row), source->Row(y + row) + static_cast<std::ptrdiff_t>(x) * 4,
                    static_cast<std::size_t>(width) * 4);
    *clone = copy;
    return Ok;
}

GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* result, ARGB background)
{
    if (bitmap == nullptr || result == nullptr)
        return InvalidParameter;
    const std::size_t width = static_cast<std::size_t>(bitmap->width);
    std::unique_ptr<std::uint32_t[]> pixels(new std::uint32_t[width * static_cast<std::size_t>(bitmap->height)]);
    for (INT y = 0; y < bitmap->height; ++y)
    {
        // Opaque pixels, the usual case of a presented surface, are copied as they are.
        std::uint32_t* row = pixels.get() + static_cast<std::size_t>(y) * width;
        std::memcpy(row, bitmap->Row(y), width * 4);
        for (std::size_t x = 0; x < width; ++x)
            if ((row[x] >> 24) != 255)
                row[x] = BlendOver(background, row[x]);
    }
    *result = CreateBitmap(bitmap->width, bitmap->height, 1, 32, pixels.get());
    return *result != nullptr ? Ok : OutOfMemory;
}

GpStatus GdipCreateCachedBitmap(GpBitmap* bitmap, GpGraphics* graphics, GpCachedBitmap** cached)
{
    if (bitmap == nullptr || graphics == nullptr || cached == nullptr)
        return InvalidParameter;
    auto* copy = new GpCachedBitmap;
    copy->width = bitmap->width;
    copy->height = bitmap->height;
    copy->pixels.resize(static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height));
    for (INT y = 0; y < bitmap->height; ++y)
        std::memcpy(copy->pixels.data() + static_cast<std::ptrdiff_t>(y) * bitmap->width, bitmap->Row(y),
                    static_cast<std::size_t>(bitmap->width) * 4);
    ++gLiveObjects;
    *cached = copy;
    return Ok;
}

GpStatus GdipDeleteCachedBitmap(GpCachedBitmap* cached)
{
    if (cached == nullptr)
        return InvalidParameter;
    delete cached;
    --gLiveObjects;
    return Ok;
}

namespace gdiplus
{
bool SaveBitmapAsPng(GpBitmap* bitmap, const char* path)
{
    if (bitmap == nullptr || path == nullptr || bitmap->locked)
        return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(bitmap->width);
    png.height = static_cast<png_uint_32>(bitmap->height);
    png.format = PNG_FORMAT_BGRA;
    const bool written = png_image_write_to_file(&png, path, 0, bitmap->scan0, bitmap->stride, nullptr) != 0;
    png_image_free(&png);
    return written;
}

void RefuseStartup(bool refuse)
{
    gStartupRefused = refuse;
}

CallCounts GetCallCounts()
{
    return CallCounts{gDrawImageCalls.load(), gCreateTextureCalls.load(), gClonePathCalls.load(),
                      gDrawCachedBitmapCalls.load(), gDecodeCalls.load(), gDecodedBytes.load()};
}

std::size_t LiveObjectCount()
{
    return static_cast<std::size_t>(std::max(0L, gLiveObjects.load()));
}
} // namespace gdiplus
