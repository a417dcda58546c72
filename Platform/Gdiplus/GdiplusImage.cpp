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
#include <new>

namespace gdiplus
{
// Holds 32-bit ARGB bitmaps, decodes PNG into them and hands their pixels out by pixel, lock,
// clone, HBITMAP or cached copy. File and stream creation both gather the whole input first and
// pass it to DecodePng, which screens the chunk headers and then feeds libpng until the last row
// arrives. Pixels are stored with plain alpha; PremultipliedCopy converts them for cairo. A lock
// works on a separate copy, so a lock for writing reaches the image only at unlock, and pixel
// access, cloning and saving refuse a locked bitmap. Atomic counters track live objects and calls.
std::atomic<long> gLiveObjects{0};
std::atomic<std::size_t> gDrawImageCalls{0};
std::atomic<std::size_t> gCreateTextureCalls{0};
std::atomic<std::size_t> gClonePathCalls{0};
std::atomic<std::size_t> gDrawCachedBitmapCalls{0};
// Rises on every DecodePng call, including input that is refused before libpng sees it.
std::atomic<std::size_t> gDecodeCalls{0};
// Grows when the pixel buffer is allocated, so a decode that fails after its first row still
// counts in full.
std::atomic<std::size_t> gDecodedBytes{0};

// Source-over for colours that are not premultiplied. Each channel is weighted by its share of the
// resulting alpha and divided by that alpha. For example, 0x80FFFFFF over 0xFF000000 has s =
// 128/255 and out = 1, which gives 0xFF808080.
std::uint32_t BlendOver(std::uint32_t destination, std::uint32_t source)
{
    const std::uint32_t sa = source >> 24;
    if (sa == 255)
        return source;
    // Beyond this point sa is at least 1, so out is above zero and the division below is defined
    // even over a fully transparent destination.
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

// Scales each channel by alpha with rounding: alpha 128 and channel 200 give (25600 + 127) / 255 =
// 100. No channel can end up above alpha, as cairo's ARGB32 format requires.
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

// The reverse of Premultiply, but not exact: channel 100 at alpha 128 gives (25500 + 64) / 128 =
// 199, where Premultiply may have started from 200. At alpha zero the colour is gone, so the
// result is 0.
std::uint32_t Unpremultiply(std::uint32_t value)
{
    const std::uint32_t a = value >> 24;
    if (a == 255)
        return value;
    if (a == 0)
        return 0;
    std::uint32_t result = a << 24;
    // The cap matters when a channel is larger than its alpha: without it the quotient would pass
    // 255 and spill into the next channel's bits.
    for (int shift = 0; shift < 24; shift += 8)
        result |= std::min<std::uint32_t>(255, (((value >> shift) & 0xFF) * 255 + a / 2) / a) << shift;
    return result;
}

// The rectangle may reach outside the image; only the overlap is written and the rest stays
// transparent, as cairo clears new image surfaces. With x = -2, width = 10 and an image 5 wide,
// columns 0 to 4 land in surface columns 2 to 6. The caller owns the surface and must check its
// status, since a failed one is returned too.
cairo_surface_t* PremultipliedCopy(const GpImage& image, INT x, INT y, INT width, INT height)
{
    const INT left = std::max(x, 0);
    const INT top = std::max(y, 0);
    const INT right = std::min(x + width, image.width);
    const INT bottom = std::min(y + height, image.height);
    // An empty request still gets a 1 by 1 surface, and the loops then write nothing.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        return surface;
    // Cairo needs a flush before its pixels are touched directly and mark_dirty afterwards, or it
    // may work from stale contents.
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

// There is no range check here: callers clip first or test with InsideImage. memcpy is used
// because scan0 and stride can come from a caller, so a pixel need not be aligned for a 32-bit
// read.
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

// The brush holds one cairo reference to its texture and gives it up here.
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

// Makes a fully transparent bitmap with tightly packed rows. scan0 points into own, so own must
// not be resized afterwards. The size must have passed FitsImage or lie within an existing bitmap,
// or the stride could overflow.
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

// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// FeedPng.
[[noreturn]] void StopPng(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnorePngWarning(png_structp, png_const_charp) {}

// The deflate format cannot give more than 1032 bytes for one it reads (a 258-byte match in two
// bits): a file whose compressed data is too short for its declared image cannot hold it.
constexpr std::uint64_t MaxInflateRatio = 1032;
// Bytes handed to libpng at a time.
constexpr std::size_t PngFeed = 16384;

std::uint32_t BigEndian32(const std::uint8_t* at)
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// Whether the compressed data of the PNG's chunks could fill the image its header declares, read
// from the chunk headers alone; a stream that is no PNG is libpng's to refuse.
bool CompressedDataCanFill(const std::vector<std::uint8_t>& bytes)
{
    static constexpr std::uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr std::size_t Header = sizeof Signature + 8 + 13;
    if (bytes.size() < Header || std::memcmp(bytes.data(), Signature, sizeof Signature) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return true;
    const std::uint64_t width = BigEndian32(bytes.data() + 16);
    const std::uint64_t height = BigEndian32(bytes.data() + 20);
    const std::uint64_t depth = bytes[24];
    static constexpr std::uint64_t ChannelsOfType[7] = {1, 0, 3, 1, 2, 0, 4};
    // Unknown colour types count as zero channels, which makes needed zero and leaves the refusal
    // to libpng.
    const std::uint64_t channels = bytes[25] < 7 ? ChannelsOfType[bytes[25]] : 0;
    // Rows are rounded up to whole bytes. The filter byte that precedes each PNG row is left out,
    // so this is a lower bound.
    const std::uint64_t needed = height * ((width * channels * depth + 7) / 8);
    std::uint64_t compressed = 0;
    for (std::size_t at = sizeof Signature; bytes.size() - at >= 12;)
    {
        const std::uint64_t length = BigEndian32(bytes.data() + at);
        // A truncated chunk counts only for the bytes that are there, not for its declared length.
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0)
            compressed += std::min<std::uint64_t>(length, bytes.size() - at - 8);
        // Stopping here keeps at within the buffer, so the unsigned subtraction in the loop
        // condition cannot wrap. The 12 is the length, type and checksum around each chunk's data.
        if (length > bytes.size() - at - 12)
            break;
        at += static_cast<std::size_t>(length) + 12;
    }
    return needed <= (compressed + 1) * MaxInflateRatio;
}

// One progressive decode: libpng hands over each row as it inflates, and nothing is inflated once
// the last row is there, however long the stream goes on.
struct PngDecode
{
    GpImage* image = nullptr; // made when the first row arrives
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int lastPass = 0;
    bool complete = false;
};

// The last pass of Adam7 that holds pixels of an image of that size.
int LastInterlacePass(png_uint_32 width, png_uint_32 height)
{
    static constexpr png_uint_32 FirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr png_uint_32 FirstRow[7] = {0, 0, 4, 0, 2, 0, 1};
    int last = 0;
    for (int pass = 0; pass < 7; ++pass)
        if (width > FirstColumn[pass] && height > FirstRow[pass])
            last = pass;
    return last;
}

// Runs once the header is known and sets the transforms that turn every PNG colour type into 8-bit
// B, G, R, A bytes, which read as ARGB in a little-endian 32-bit value. No pixels are allocated
// yet.
void OnPngInfo(png_structp png, png_infop info)
{
    auto* decode = static_cast<PngDecode*>(png_get_progressive_ptr(png));
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!FitsImage(width, height))
        png_error(png, "too large");
    decode->width = width;
    decode->height = height;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    // Adds an opaque alpha byte only where the image has no alpha of its own; transparency
    // expanded by png_set_expand is kept.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    if (png_get_valid(png, info, PNG_INFO_gAMA) != 0)
        png_set_gamma(png, PNG_DEFAULT_sRGB, PNG_DEFAULT_sRGB);
    // Makes libpng report rows by their place in the full image for every pass, which OnPngRow
    // needs for its row numbers.
    png_set_interlace_handling(png);
    decode->lastPass = interlace == PNG_INTERLACE_NONE ? 0 : LastInterlacePass(width, height);
    // The transforms must all be set before this call, which recomputes the row size tested next.
    // That test matters because rows are combined into a buffer of exactly width * 4 bytes each.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        png_error(png, "unexpected layout");
}

void OnPngRow(png_structp png, png_bytep row, png_uint_32 number, int pass)
{
    auto* decode = static_cast<PngDecode*>(png_get_progressive_ptr(png));
    if (number >= decode->height)
        return;
    // In an interlaced image libpng passes null for a row that the current pass does not change.
    // Such a call can still be the last one, so the completion test below runs either way.
    if (row != nullptr)
    {
        if (decode->image == nullptr)
        {
            // A C++ exception must not travel through libpng's C frames, so it is caught here. The
            // error is raised after the handler has ended, because a longjmp must not leave from
            // inside it.
            try
            {
                decode->image = NewImage(static_cast<INT>(decode->width), static_cast<INT>(decode->height));
            }
            catch (const std::bad_alloc&)
            {
            }
            if (decode->image == nullptr)
                png_error(png, "no memory");
            gDecodedBytes += decode->image->own.size();
        }
        // Merges the pixels of this pass into those from earlier passes; without interlacing it
        // simply copies the row.
        png_progressive_combine_row(png, decode->image->Row(static_cast<INT>(number)), row);
    }
    if (pass == decode->lastPass && number + 1 == decode->height)
    {
        decode->complete = true;
        // Nothing after the last row is read: not the rest of the stream, nor the chunks after it.
        png_longjmp(png, 1);
    }
}

// libpng's errors, and the last row, return here by longjmp: nothing on this frame may need a
// destructor.
bool FeedPng(png_structp png, png_infop info, const std::uint8_t* bytes, std::size_t size, PngDecode* decode)
{
    // The second return comes from a longjmp. The complete flag tells the deliberate stop after
    // the last row from a libpng error.
    if (setjmp(png_jmpbuf(png)) != 0)
        return decode->complete;
    png_set_progressive_read_fn(png, decode, OnPngInfo, OnPngRow, nullptr);
    for (std::size_t at = 0; at < size && !decode->complete;)
    {
        const std::size_t piece = std::min(PngFeed, size - at);
        png_process_data(png, info, const_cast<std::uint8_t*>(bytes + at), piece);
        at += piece;
    }
    // Reached when the input ran out without a jump, so a truncated image reports false.
    return decode->complete;
}

// PNG bytes into a new bitmap, or null. A broken or truncated image costs what its file holds,
// not what its header declares.
GpImage* DecodePng(const std::vector<std::uint8_t>& bytes)
{
    ++gDecodeCalls;
    if (bytes.empty() || !CompressedDataCanFill(bytes))
        return nullptr;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, StopPng, IgnorePngWarning);
    if (png == nullptr)
        return nullptr;
    png_infop info = png_create_info_struct(png);
    // Lives in this frame rather than in FeedPng's, so a partly filled image can still be found
    // and released after a longjmp.
    PngDecode decode;
    const bool decoded = info != nullptr && FeedPng(png, info, bytes.data(), bytes.size(), &decode);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    // Disposal goes through GdipDisposeImage so that the live object count drops again.
    if (!decoded && decode.image != nullptr)
    {
        GdipDisposeImage(decode.image);
        decode.image = nullptr;
    }
    return decode.image;
}

// A reference-counted, forward-reading stream over a global memory block. It starts with one
// reference, which belongs to the creator, and the private destructor leaves Release as the way to
// destroy it. When mOwns is set, the block is freed with the last reference.
class GlobalStream final : public IStream
{
public:
    GlobalStream(HGLOBAL memory, bool owns) : mMemory(memory), mOwns(owns) {}

    ULONG AddRef() override { return ++mCount; }
    ULONG Release() override
    {
        // The count is kept in a local because the member no longer exists after delete.
        const ULONG left = --mCount;
        if (left == 0)
        {
            if (mOwns)
                GlobalFree(mMemory);
            delete this;
        }
        return left;
    }
    // Copies what remains, up to size, and returns S_FALSE when that is less than asked. With 100
    // bytes left and 65536 requested, it reports 100 and S_FALSE. If the lock fails, neither the
    // position nor the caller's count changes.
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        const SIZE_T total = GlobalSize(mMemory);
        // The size is asked for on each read, and the comparison keeps the subtraction from
        // wrapping if the position is past the end.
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

// The path must be non-null and end in a zero. std::filesystem::path does the conversion from
// UTF-16 to its narrow encoding.
std::string Utf8Path(const WCHAR* path)
{
    std::u16string wide(path);
    return std::filesystem::path(wide).string();
}
} // namespace

// The new stream's single reference passes to the caller. With deleteOnRelease set, the caller
// must not free the memory block itself.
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

// Accepts only interface version 1 and fails on demand after RefuseStartup(true). The token is a
// fixed value, as no state is kept per startup; output is left untouched.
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

// With a null scan0 the bitmap gets its own cleared pixels and stride is ignored. Otherwise it
// works directly on the caller's buffer, which must outlive it.
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0, GpBitmap** bitmap)
{
    if (bitmap == nullptr || !FitsImage(width, height) || format != PixelFormat32bppARGB)
        return InvalidParameter;
    if (scan0 == nullptr)
    {
        *bitmap = NewImage(width, height);
        return Ok;
    }
    // The stride may be negative for rows that run upwards in memory, but its size must cover a
    // row: at width 10, 40 and -40 pass while 36 and -36 do not.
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

// Reads from the stream's current position to its end and leaves it there; the caller keeps its
// own reference.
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
        // FAILED is false for S_FALSE, so a short read is accepted and taken as the end. Data of
        // exactly 65536 bytes needs one more read, which returns nothing.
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

// The target is only checked for null; its settings do not affect the new bitmap.
GpStatus GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap)
{
    if (target == nullptr)
        return InvalidParameter;
    return GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, bitmap);
}

// Must be called once for each bitmap created here, as it also lowers the live object count.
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

// Copies the area, or the whole bitmap for a null rect, into lockCopy with packed rows: 10 by 3
// pixels give a stride of 40 and 120 bytes. data->Scan0 points into that copy and stays valid
// until the unlock. One lock can be held at a time.
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format, BitmapData* data)
{
    if (bitmap == nullptr || data == nullptr || format != PixelFormat32bppARGB)
        return InvalidParameter;
    const GpRect area = rect != nullptr ? *rect : GpRect{0, 0, bitmap->width, bitmap->height};
    // Subtracting the origin from the bitmap size avoids the overflow that X + Width could cause
    // with a very large width.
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

// Writes the copy back only if the lock was taken for writing; changes made under a read lock are
// dropped.
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* data)
{
    if (bitmap == nullptr || data == nullptr)
        return InvalidParameter;
    // The Scan0 comparison ties the call to the data handed out by the current lock, so a stale or
    // foreign BitmapData is refused.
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
    // clear alone would keep the capacity, so a large lock's memory would stay with the bitmap.
    bitmap->lockCopy.shrink_to_fit();
    return Ok;
}

// The clone is an independent copy of the area, to be disposed of separately. An area that reaches
// outside the source is refused, not clipped.
GpStatus GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format, GpBitmap* source,
                               GpBitmap** clone)
{
    if (source == nullptr || clone == nullptr || format != PixelFormat32bppARGB || x < 0 || y < 0 || width <= 0 ||
        height <= 0 || width > source->width - x || height > source->height - y)
        return InvalidParameter;
    // Edits made under a write lock are still in lockCopy, so a clone taken now would miss them.
    if (source->locked)
        return WrongState;
    GpImage* copy = NewImage(width, height);
    for (INT row = 0; row < height; ++row)
        std::memcpy(copy->Row(row), source->Row(y + row) + static_cast<std::ptrdiff_t>(x) * 4,
                    static_cast<std::size_t>(width) * 4);
    *clone = copy;
    return Ok;
}

// Flattens the bitmap onto the background: transparent pixels become the background and partly
// transparent ones are blended. CreateBitmap copies the pixels, so the temporary buffer can go
// when this returns. The caller owns the handle.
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

// Takes a snapshot, so later changes to the bitmap do not show in it. graphics is only checked for
// null. Release it with GdipDeleteCachedBitmap, which balances the shared live object count.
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
    // libpng's simplified interface expects this structure zeroed before the version is set.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(bitmap->width);
    png.height = static_cast<png_uint_32>(bitmap->height);
    // Matches the stored pixels: a little-endian ARGB value lies in memory as B, G, R, A.
    png.format = PNG_FORMAT_BGRA;
    const bool written = png_image_write_to_file(&png, path, 0, bitmap->scan0, bitmap->stride, nullptr) != 0;
    png_image_free(&png);
    return written;
}

// Makes later GdiplusStartup calls fail until it is called with false; it does not affect anything
// already created.
void RefuseStartup(bool refuse)
{
    gStartupRefused = refuse;
}

// Each counter is loaded on its own, so values read while other threads work may not belong to one
// moment. Initialisation is by position, so the order must follow the fields of CallCounts.
CallCounts GetCallCounts()
{
    return CallCounts{gDrawImageCalls.load(), gCreateTextureCalls.load(), gClonePathCalls.load(),
                      gDrawCachedBitmapCalls.load(), gDecodeCalls.load(), gDecodedBytes.load()};
}

std::size_t LiveObjectCount()
{
    // A negative count would turn into a huge unsigned number, so it is reported as zero.
    return static_cast<std::size_t>(std::max(0L, gLiveObjects.load()));
}
} // namespace gdiplus
