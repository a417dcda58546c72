/*
 * Exercises the flat GDI+ interface through its handles: bitmaps with their locks and PNG
 * decoding, then drawing through a Graphics, then fonts and text. A typical test makes a small
 * bitmap, sets pixels or draws on it, and reads single pixels back to compare whole ARGB values,
 * so rounding of a colour or its alpha shows up as a failure. Small owning pointers and helper
 * functions keep the create and delete calls paired. Malformed and interlaced images are assembled
 * in memory by a chunk writer and decoded from a global memory stream. The font tests need DejaVu
 * Sans to be available, because they compare against its metrics.
 */
#include "Platform/Gdiplus/Gdiplus.h"

#include "Platform/Win32/GlobalMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Lets a unique_ptr own a bitmap handle. A unique_ptr does not run its deleter on null, so a
// failed create leads to no dispose call.
struct BitmapDeleter
{
    void operator()(GpBitmap* bitmap) const { GdipDisposeImage(bitmap); }
};
// Lets a unique_ptr own a Graphics handle. A Graphics points at its target bitmap without owning
// it, so tests declare the bitmap first and destruction in reverse order deletes the Graphics
// before its target.
struct GraphicsDeleter
{
    void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};
using Bitmap = std::unique_ptr<GpBitmap, BitmapDeleter>;
using Graphics = std::unique_ptr<GpGraphics, GraphicsDeleter>;

// Passes stride 0 and no memory, so the bitmap owns its pixels. Tests rely on those starting as 0,
// transparent black.
Bitmap MakeBitmap(INT width, INT height)
{
    GpBitmap* bitmap = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one. After a failure the caller goes on with whatever handle
    // came back.
    EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    return Bitmap(bitmap);
}

// The result must not outlive the bitmap it draws on, since the caller keeps ownership of that
// bitmap.
Graphics GraphicsOn(GpBitmap* bitmap)
{
    GpGraphics* graphics = nullptr;
    EXPECT_EQ(GdipGetImageGraphicsContext(bitmap, &graphics), Ok);
    return Graphics(graphics);
}

// Returns the stored, non-premultiplied ARGB value. A failed read records a test failure and
// yields 0, which also looks like an untouched pixel, so read the first reported failure first.
ARGB PixelAt(GpBitmap* bitmap, INT x, INT y)
{
    ARGB color = 0;
    EXPECT_EQ(GdipBitmapGetPixel(bitmap, x, y, &color), Ok);
    return color;
}

// Fills in world coordinates, so the current transform and clip apply. The ASSERT leaves only this
// helper when the brush cannot be made; the calling test carries on.
void Fill(GpGraphics* graphics, ARGB color, INT x, INT y, INT width, INT height)
{
    GpSolidFill* brush = nullptr;
    ASSERT_EQ(GdipCreateSolidFill(color, &brush), Ok);
    EXPECT_EQ(GdipFillRectangleI(graphics, brush, x, y, width, height), Ok);
    GdipDeleteBrush(brush);
}

// Follows one colour through SetPixel, GetPixel and a lock of part of the bitmap, then changes a
// neighbouring pixel through the locked memory.
TEST(GdiplusBitmap, PixelsKeepExactBytesThroughSetGetAndLocks)
{
    Bitmap bitmap = MakeBitmap(3, 2);
    ASSERT_EQ(GdipBitmapSetPixel(bitmap.get(), 1, 1, 0x80102030u), Ok);
    EXPECT_EQ(PixelAt(bitmap.get(), 1, 1), 0x80102030u);
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), 0u);

    BitmapData data{};
    // X, Y, width, height: the pixels (1,1) and (2,1). Scan0 therefore starts at (1,1), not at the
    // bitmap's origin.
    const GpRect area{1, 1, 2, 1};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), &area, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data),
              Ok);
    const auto* bytes = static_cast<const std::uint8_t*>(data.Scan0);
    // An ARGB value lies in memory with its lowest byte first, so 0x80102030 reads as blue 30,
    // green 20, red 10, alpha 80.
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[1], 0x20);
    EXPECT_EQ(bytes[2], 0x10);
    EXPECT_EQ(bytes[3], 0x80);
    // Pixel writes are refused while a lock is held; otherwise the write-back at unlock could
    // compete with them.
    EXPECT_EQ(GdipBitmapSetPixel(bitmap.get(), 0, 0, 1), WrongState);
    const std::uint32_t written = 0x01FEFDFCu;
    // Four bytes on is the next pixel of the locked row, (2,1). It has to reach the bitmap when
    // the lock is released.
    std::memcpy(static_cast<std::uint8_t*>(data.Scan0) + 4, &written, 4);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    EXPECT_EQ(PixelAt(bitmap.get(), 2, 1), written);

    // With width 3 the last valid x is 2, so x = 3 is the first one out of range.
    ARGB ignored = 0;
    EXPECT_EQ(GdipBitmapGetPixel(bitmap.get(), 3, 0, &ignored), InvalidParameter);
    // Starts inside but ends at x = 2 + 2 = 4, past width 3. A rectangle that sticks out is
    // refused, not cut to fit.
    const GpRect outside{2, 0, 2, 1};
    EXPECT_EQ(GdipBitmapLockBits(bitmap.get(), &outside, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
}

TEST(GdiplusBitmap, ReadLockDoesNotWriteBack)
{
    Bitmap bitmap = MakeBitmap(1, 1);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap.get(), nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    // Scribbles over the locked memory. The pixel must still read 0 afterwards, so a read lock has
    // to hand out something other than the live pixels and drop it at unlock.
    std::memset(data.Scan0, 0xAB, 4);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap.get(), &data), Ok);
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), 0u);
}

TEST(GdiplusBitmap, BitmapOverGivenMemoryDrawsIntoIt)
{
    // Two rows of four values for a bitmap only two pixels wide, which leaves padding at the end
    // of each row. Declared before the bitmap so that it outlives it.
    std::vector<std::uint32_t> memory(2 * 4, 0);
    GpBitmap* raw = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 16, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(memory.data()), &raw), Ok);
    Bitmap bitmap(raw);
    ASSERT_EQ(GdipBitmapSetPixel(raw, 1, 1, 0xFF00FF00u), Ok);
    // A stride of 16 bytes is 4 values, so row 1 starts at index 4 and pixel (1,1) is index 5.
    // Using the width as the row step would have hit index 3.
    EXPECT_EQ(memory[4 + 1], 0xFF00FF00u);
}

// Saves one bitmap as PNG, then decodes it by path and from a memory stream, expecting identical
// pixels from both.
TEST(GdiplusBitmap, PngRoundTripsThroughFileAndGlobalMemoryStream)
{
    Bitmap bitmap = MakeBitmap(2, 2);
    // Mixes opaque, half-transparent and fully transparent pixels. The third has alpha 0 but a
    // blue of FF, which survives only if the colour is never premultiplied on the way.
    const ARGB pixels[4] = {0xFFFF0000u, 0x8000FF00u, 0x000000FFu, 0xFF123456u};
    for (INT i = 0; i < 4; ++i)
        GdipBitmapSetPixel(bitmap.get(), i % 2, i / 2, pixels[i]);
    // The process id keeps test processes running side by side from overwriting each other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("gdiplus_round_trip_" + std::to_string(getpid()) + ".png"))
            .string();
    ASSERT_TRUE(gdiplus::SaveBitmapAsPng(bitmap.get(), path.c_str()));

    GpBitmap* fromFile = nullptr;
    // Widens byte by byte, which gives the right UTF-16 only for an ASCII path.
    const std::u16string widePath(path.begin(), path.end());
    ASSERT_EQ(GdipCreateBitmapFromFile(widePath.c_str(), &fromFile), Ok);
    Bitmap decoded(fromFile);

    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    // FALSE leaves the memory with the caller, so it is freed by hand below, after the stream that
    // reads from it has been released.
    ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &stream), S_OK);
    GpBitmap* fromStream = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromStream(stream, &fromStream), Ok);
    stream->Release();
    GlobalFree(memory);
    Bitmap streamed(fromStream);

    for (INT i = 0; i < 4; ++i)
    {
        const ARGB expected = pixels[i];
        EXPECT_EQ(PixelAt(decoded.get(), i % 2, i / 2), expected) << i;
        EXPECT_EQ(PixelAt(streamed.get(), i % 2, i / 2), expected) << i;
    }
    std::filesystem::remove(path);
}

TEST(GdiplusBitmap, DataThatIsNoImageIsRefused)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 16);
    IStream* stream = nullptr;
    // TRUE passes the memory to the stream, so the final Release frees it and no GlobalFree
    // follows.
    ASSERT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), UnknownImageFormat);
    EXPECT_EQ(bitmap, nullptr);
    stream->Release();
}

// A PNG of the chunks given, each with its CRC.
class PngWriter
{
public:
    // The fixed PNG signature, which has to come before the first chunk.
    PngWriter() { bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }
    // Appends the length, type, data and CRC. The length counts the data alone, while the CRC
    // covers type and data together, hence the joined body. The type must have four characters.
    // Returns the writer so that calls can be chained.
    PngWriter& Chunk(const char* type, const std::vector<std::uint8_t>& data)
    {
        Put32(static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        Put32(Crc(body));
        return *this;
    }
    // 8-bit RGBA.
    PngWriter& Header(std::uint32_t width, std::uint32_t height, bool interlaced = false)
    {
        std::vector<std::uint8_t> data;
        for (const std::uint32_t value : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                data.push_back(static_cast<std::uint8_t>(value >> shift));
        // Bit depth 8 and colour type 6 (RGBA), then compression method 0, filter method 0 and the
        // interlace flag.
        data.insert(data.end(), {8, 6, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
        return Chunk("IHDR", data);
    }
    std::vector<std::uint8_t> bytes;

private:
    // Most significant byte first, the order PNG uses for its integers: 13 becomes 00 00 00 0D.
    void Put32(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    // Bitwise CRC-32 as PNG defines it: starts from all ones, takes the low bit first and inverts
    // the result.
    static std::uint32_t Crc(const std::vector<std::uint8_t>& data)
    {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (const std::uint8_t byte : data)
        {
            crc ^= byte;
            // The subtraction turns the low bit into a mask, all ones for 1 and zero for 0, so the
            // polynomial is applied only when a one is shifted out.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
};

// Copies the bytes into global memory and decodes them through a stream that owns that memory. The
// result replaces whatever the caller's pointer held; when decoding leaves no bitmap, the pointer
// ends up empty.
GpStatus DecodeFromStream(const std::vector<std::uint8_t>& bytes, Bitmap& bitmap)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
    GpBitmap* decoded = nullptr;
    const GpStatus status = GdipCreateBitmapFromStream(stream, &decoded);
    stream->Release();
    bitmap.reset(decoded);
    return status;
}

// Builds images whose headers promise far more pixels than their data holds, and uses the call
// counters to show that the decode was attempted but added no decoded bytes.
TEST(GdiplusBitmap, AHeaderItsDataDoesNotFillIsRefusedBeforeTheImageIsAllocated)
{
    // A zlib stream of two zero bytes: the filter byte of a row and one byte of its first pixel.
    const std::vector<std::uint8_t> shortData = {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x00,
                                                 0x00, 0x02, 0x00, 0x01};
    // At 4 bytes a pixel the first case needs exactly 2^32 bytes, one more than 32 bits can count.
    // The second needs 2147352576, just below 2^31. The third is an ordinary 16 MiB.
    const struct
    {
        const char* label;
        std::uint32_t width;
        std::uint32_t height;
    } cases[] = {
        {"more than 32-bit offsets reach", 32768, 32768},
        {"the widest and tallest the stand-in holds", 32768, 16383},
        {"a size a skin could use", 2048, 2048},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::vector<std::uint8_t> png =
            PngWriter().Header(c.width, c.height).Chunk("IDAT", shortData).Chunk("IEND", {}).bytes;
        // The counters run on across tests, so only differences from this snapshot mean anything.
        const gdiplus::CallCounts before = gdiplus::GetCallCounts();
        Bitmap bitmap;
        EXPECT_EQ(DecodeFromStream(png, bitmap), UnknownImageFormat);
        EXPECT_FALSE(bitmap);
        EXPECT_EQ(gdiplus::GetCallCounts().decodeImage, before.decodeImage + 1);
        EXPECT_EQ(gdiplus::GetCallCounts().decodedBytes, before.decodedBytes);
    }
    // The same chunks over a size the data fills decode.
    const std::vector<std::uint8_t> onePixelData = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x11,
                                                    0x22, 0x33, 0x44, 0x01, 0x59, 0x00, 0xAB};
    Bitmap bitmap;
    ASSERT_EQ(DecodeFromStream(PngWriter().Header(1, 1).Chunk("IDAT", onePixelData).Chunk("IEND", {}).bytes, bitmap),
              Ok);
    // PNG stores red, green, blue, alpha, while an ARGB value has alpha on top, so a pixel's
    // fourth sample becomes its highest byte.
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), 0x44112233u);
    // An interlaced image's first row is the first pass's, of its first pixel alone.
    const std::vector<std::uint8_t> interlacedData = {
        0x78, 0xDA, 0x63, 0x60, 0x64, 0x62, 0x66, 0x61, 0x60, 0x65, 0x63, 0xE7, 0x60, 0xE0,
        0xE4, 0xE2, 0xE6, 0xE1, 0xE5, 0xE3, 0x17, 0x00, 0x00, 0x03, 0x71, 0x00, 0x89};
    ASSERT_EQ(
        DecodeFromStream(PngWriter().Header(2, 2, true).Chunk("IDAT", interlacedData).Chunk("IEND", {}).bytes, bitmap),
        Ok);
    // The samples count up from 1 to 16 in row order, so a misplaced pixel shows. In a 2x2
    // interlaced image (0,0), (1,0) and the lower row arrive in three separate passes.
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), 0x04010203u);
    EXPECT_EQ(PixelAt(bitmap.get(), 1, 0), 0x08050607u);
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 1), 0x0C090A0Bu);
    EXPECT_EQ(PixelAt(bitmap.get(), 1, 1), 0x100D0E0Fu);
}

// One fill over one pixel: the value already there, the brush colour and the exact result, all
// non-premultiplied ARGB. The name becomes part of the test's name, so it must be unique and
// alphanumeric.
struct FillCase
{
    const char* name;
    ARGB under;
    ARGB color;
    ARGB expected;
};

class GdiplusSolidFill : public testing::TestWithParam<FillCase>
{
};

// Runs once per case on a one-pixel bitmap, where the fill covers the pixel whole and no edge
// coverage mixes into the result.
TEST_P(GdiplusSolidFill, BlendsWithoutPremultiplyingLoss)
{
    const FillCase& c = GetParam();
    Bitmap bitmap = MakeBitmap(1, 1);
    GdipBitmapSetPixel(bitmap.get(), 0, 0, c.under);
    Graphics graphics = GraphicsOn(bitmap.get());
    Fill(graphics.get(), c.color, 0, 0, 1, 1);
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), c.expected);
}

// Over an empty pixel the source must come out unchanged. For half over opaque black, alpha 80 is
// 128 of 255, so white adds 255 * 128 / 255 = 128, or 80 per channel, and the alpha stays FF.
INSTANTIATE_TEST_SUITE_P(Cases, GdiplusSolidFill,
                         testing::Values(FillCase{"HalfOverNothing", 0x00000000u, 0x80FF8040u, 0x80FF8040u},
                                         FillCase{"OpaqueReplaces", 0x80123456u, 0xFF010203u, 0xFF010203u},
                                         FillCase{"TransparentLeaves", 0x80123456u, 0x00FFFFFFu, 0x80123456u},
                                         FillCase{"HalfOverOpaque", 0xFF000000u, 0x80FFFFFFu, 0xFF808080u}),
                         [](const auto& info) { return info.param.name; });

TEST(GdiplusGraphics, ClipIsKeptInDevicePixelsAndTranslationMovesDrawing)
{
    Bitmap bitmap = MakeBitmap(10, 10);
    Graphics graphics = GraphicsOn(bitmap.get());
    ASSERT_EQ(GdipTranslateWorldTransform(graphics.get(), 2, 3, MatrixOrderPrepend), Ok);
    // The clip goes through the transform in force when it is set: (0,0,4,4) moved by (2,3) covers
    // device x 2 to 5 and y 3 to 6. Resetting the transform afterwards must not move it, although
    // the fill then covers the whole bitmap.
    ASSERT_EQ(GdipSetClipRect(graphics.get(), 0, 0, 4, 4, CombineModeReplace), Ok);
    ASSERT_EQ(GdipResetWorldTransform(graphics.get()), Ok);
    Fill(graphics.get(), 0xFFFF0000u, 0, 0, 10, 10);
    for (INT y = 0; y < 10; ++y)
        for (INT x = 0; x < 10; ++x)
        {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            EXPECT_EQ(PixelAt(bitmap.get(), x, y), inside ? 0xFFFF0000u : 0u) << x << "," << y;
        }
}

TEST(GdiplusGraphics, NearestNeighbourUpscaleRepeatsEachPixelExactly)
{
    Bitmap source = MakeBitmap(2, 2);
    // The last colour has alpha 1. Premultiplying it to bytes would squash its channels to 0 or 1,
    // so an exact match demands that the pixels are copied without that step.
    const ARGB pixels[4] = {0xFF102030u, 0x80405060u, 0xFF708090u, 0x01A0B0C0u};
    for (INT i = 0; i < 4; ++i)
        GdipBitmapSetPixel(source.get(), i % 2, i / 2, pixels[i]);
    Bitmap target = MakeBitmap(4, 4);
    Graphics graphics = GraphicsOn(target.get());
    GdipSetInterpolationMode(graphics.get(), InterpolationModeNearestNeighbor);
    ASSERT_EQ(GdipDrawImageRectRect(graphics.get(), source.get(), 0, 0, 4, 4, 0, 0, 2, 2, UnitPixel, nullptr, nullptr,
                                    nullptr),
              Ok);
    for (INT y = 0; y < 4; ++y)
        for (INT x = 0; x < 4; ++x)
            EXPECT_EQ(PixelAt(target.get(), x, y), pixels[(y / 2) * 2 + x / 2]) << x << "," << y;
}

TEST(GdiplusGraphics, AlternateFillLeavesTheStarsCentreEmpty)
{
    Bitmap bitmap = MakeBitmap(100, 100);
    Graphics graphics = GraphicsOn(bitmap.get());
    GpPath* path = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
    // A five-pointed star drawn in one stroke: its pentagon overlaps itself twice.
    const GpPointF star[] = {{50, 5}, {79, 95}, {2, 40}, {98, 40}, {21, 95}};
    ASSERT_EQ(GdipAddPathPolygon(path, star, 5), Ok);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFF0000FFu, &brush);
    ASSERT_EQ(GdipFillPath(graphics.get(), brush, path), Ok);
    // The centre lies inside two turns of the outline, an even count, so the alternate rule leaves
    // it empty; a winding fill would paint it. The next two points lie in the top and left tips,
    // and the last is outside the star.
    EXPECT_EQ(PixelAt(bitmap.get(), 50, 55), 0u);
    EXPECT_EQ(PixelAt(bitmap.get(), 50, 20), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(bitmap.get(), 10, 42), 0xFF0000FFu);
    EXPECT_EQ(PixelAt(bitmap.get(), 2, 2), 0u);
    GdipDeleteBrush(brush);
    GdipDeletePath(path);
}

TEST(GdiplusGraphics, OnePixelLinesCoverTheirPixelRowOnly)
{
    Bitmap bitmap = MakeBitmap(10, 10);
    Graphics graphics = GraphicsOn(bitmap.get());
    // Without smoothing, the line has to land on whole pixels. A one-unit stroke centred on y = 4
    // would span 3.5 to 4.5 and, if smoothed, could tint two rows.
    GdipSetSmoothingMode(graphics.get(), SmoothingModeHighSpeed);
    GdipSetPixelOffsetMode(graphics.get(), PixelOffsetModeHighSpeed);
    GpPen* pen = nullptr;
    ASSERT_EQ(GdipCreatePen1(0xFF00FF00u, 1, UnitWorld, &pen), Ok);
    ASSERT_EQ(GdipDrawLine(graphics.get(), pen, 2, 4, 7, 4), Ok);
    for (INT x = 0; x < 10; ++x)
    {
        EXPECT_EQ(PixelAt(bitmap.get(), x, 3), 0u) << x;
        EXPECT_EQ(PixelAt(bitmap.get(), x, 5), 0u) << x;
    }
    EXPECT_EQ(PixelAt(bitmap.get(), 4, 4), 0xFF00FF00u);
    GdipDeletePen(pen);
}

TEST(GdiplusGraphics, ClearReplacesInsideTheClip)
{
    Bitmap bitmap = MakeBitmap(4, 1);
    Graphics graphics = GraphicsOn(bitmap.get());
    Fill(graphics.get(), 0xFFFFFFFFu, 0, 0, 4, 1);
    GdipSetClipRect(graphics.get(), 1, 0, 2, 1, CombineModeReplace);
    // Clear stores the colour instead of blending it. Blending 0x40000000 over white would give
    // 0xFFBFBFBF, whereas the test wants 0x40000000 itself. The clip covers x 1 and 2, so the
    // pixels at 0 and 3 stay white.
    ASSERT_EQ(GdipGraphicsClear(graphics.get(), 0x40000000u), Ok);
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(bitmap.get(), 1, 0), 0x40000000u);
    EXPECT_EQ(PixelAt(bitmap.get(), 3, 0), 0xFFFFFFFFu);
}

TEST(GdiplusGraphics, HbitmapCarriesTheBitmapsPixels)
{
    Bitmap bitmap = MakeBitmap(2, 1);
    GdipBitmapSetPixel(bitmap.get(), 0, 0, 0x80FF0000u);
    HBITMAP handle = nullptr;
    // The last argument is the background. The pixel that was never set comes out as that value,
    // while the half-transparent red keeps its bytes and is not blended with it.
    ASSERT_EQ(GdipCreateHBITMAPFromBitmap(bitmap.get(), &handle, 0x00FFFFFFu), Ok);
    LONG width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(window::ReadBitmap(handle, width, height, pixels));
    EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0x80FF0000u, 0x00FFFFFFu}));
    // The handle is an object of its own, which the bitmap's deleter does not release.
    DeleteObject(handle);
}

struct FamilyDeleter
{
    void operator()(GpFontFamily* family) const { GdipDeleteFontFamily(family); }
};
struct FontDeleter
{
    void operator()(GpFont* font) const { GdipDeleteFont(font); }
};

TEST(GdiplusFonts, FamiliesAreFoundByTheirOwnNameOnly)
{
    GpFontFamily* family = nullptr;
    // The lower-case spelling has to match: lookup ignores case.
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"dejavu sans", nullptr, &family), Ok);
    std::unique_ptr<GpFontFamily, FamilyDeleter> held(family);
    UINT16 em = 0, ascent = 0, descent = 0, spacing = 0;
    ASSERT_EQ(GdipGetEmHeight(family, FontStyleRegular, &em), Ok);
    ASSERT_EQ(GdipGetCellAscent(family, FontStyleRegular, &ascent), Ok);
    ASSERT_EQ(GdipGetCellDescent(family, FontStyleRegular, &descent), Ok);
    ASSERT_EQ(GdipGetLineSpacing(family, FontStyleRegular, &spacing), Ok);
    // DejaVu Sans's own units: the em square and its OS/2 Windows ascent and descent.
    EXPECT_EQ(em, 2048);
    EXPECT_EQ(ascent, 1901);
    EXPECT_EQ(descent, 483);
    // 1901 + 483 = 2384: the line spacing is ascent plus descent, with no extra gap. The height
    // tests below reuse this figure.
    EXPECT_EQ(spacing, 2384);

    GpFontFamily* missing = nullptr;
    // An unknown name gives an error and no handle, instead of a substitute family.
    EXPECT_EQ(GdipCreateFontFamilyFromName(u"No Such Family Anywhere", nullptr, &missing), FontFamilyNotFound);
    EXPECT_EQ(missing, nullptr);
}

// Makes a DejaVu Sans font that the caller owns. The family is deleted before the font is
// returned, so the font has to stay usable without that handle.
std::unique_ptr<GpFont, FontDeleter> DejaVu(REAL size, INT style, GpUnit unit)
{
    GpFontFamily* family = nullptr;
    EXPECT_EQ(GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family), Ok);
    GpFont* font = nullptr;
    EXPECT_EQ(GdipCreateFont(family, size, style, unit, &font), Ok);
    GdipDeleteFontFamily(family);
    return std::unique_ptr<GpFont, FontDeleter>(font);
}

// Measures one character range of a null-terminated text (-1) and returns its bounds. The layout
// starts at 0,0, so X is the distance from the start of the line, and it is large enough that
// short texts do not wrap.
GpRectF Measure(GpGraphics* graphics, const char16_t* text, GpFont* font, INT first, INT length, INT flags)
{
    GpStringFormat* format = nullptr;
    GdipCreateStringFormat(0, 0, &format);
    GdipSetStringFormatFlags(format, flags);
    const CharacterRange range{first, length};
    GdipSetStringFormatMeasurableCharacterRanges(format, 1, &range);
    GpRegion* region = nullptr;
    // The region has to exist before measuring: the call fills in regions supplied by the caller,
    // one per range, and here the array is this single handle.
    GdipCreateRegion(&region);
    const GpRectF layout{0, 0, 9999, 9999};
    EXPECT_EQ(GdipMeasureCharacterRanges(graphics, text, -1, font, &layout, format, 1, &region), Ok);
    GpRectF bounds{};
    GdipGetRegionBounds(region, graphics, &bounds);
    GdipDeleteRegion(region);
    GdipDeleteStringFormat(format);
    return bounds;
}

TEST(GdiplusFonts, HeightFollowsTheUnitAndResolution)
{
    auto points = DejaVu(12, FontStyleRegular, UnitPoint);
    auto pixels = DejaVu(12, FontStyleRegular, UnitPixel);
    REAL at72 = 0, at96 = 0, pixelAt96 = 0;
    GdipGetFontHeightGivenDPI(points.get(), 72, &at72);
    GdipGetFontHeightGivenDPI(points.get(), 96, &at96);
    GdipGetFontHeightGivenDPI(pixels.get(), 96, &pixelAt96);
    // 12 points are 12 pixels at 72 dpi, giving 12 * 2384 / 2048 = 13.96875. At 96 dpi they are 16
    // pixels and the height is 18.625. A size in pixels ignores the resolution, so it matches the
    // 72 dpi result.
    EXPECT_FLOAT_EQ(at72, 12.0f * 2384 / 2048);
    EXPECT_FLOAT_EQ(at96, at72 * 96 / 72);
    EXPECT_FLOAT_EQ(pixelAt96, at72);
}

TEST(GdiplusFonts, RangesMeasureAdvancesAndTrailingSpacesOnlyWhenAsked)
{
    Bitmap bitmap = MakeBitmap(1, 1);
    Graphics graphics = GraphicsOn(bitmap.get());
    auto font = DejaVu(12, FontStyleRegular, UnitPoint);
    const GpRectF a = Measure(graphics.get(), u"ab ", font.get(), 0, 1, StringFormatFlagsMeasureTrailingSpaces);
    const GpRectF ab = Measure(graphics.get(), u"ab ", font.get(), 0, 2, StringFormatFlagsMeasureTrailingSpaces);
    const GpRectF b = Measure(graphics.get(), u"ab ", font.get(), 1, 1, StringFormatFlagsMeasureTrailingSpaces);
    const GpRectF space = Measure(graphics.get(), u"ab ", font.get(), 2, 1, StringFormatFlagsMeasureTrailingSpaces);
    const GpRectF trimmed = Measure(graphics.get(), u"ab ", font.get(), 2, 1, 0);
    EXPECT_GT(a.Width, 0);
    EXPECT_GT(ab.Width, a.Width);
    // Ranges sit end to end: "b" starts where "a" stops, and the pair is as wide as both together.
    EXPECT_FLOAT_EQ(b.X, a.Width);
    EXPECT_FLOAT_EQ(ab.Width, a.Width + b.Width);
    EXPECT_GT(space.Width, 0);
    // The same range over the trailing space, without the flag, shrinks to zero width; the call
    // itself still succeeds.
    EXPECT_EQ(trimmed.Width, 0);
    // The Graphics works at 96 dpi here, so 12 points become 16 pixels and the height 18.625.
    EXPECT_FLOAT_EQ(a.Height, 16.0f * 2384 / 2048);
}

TEST(GdiplusFonts, TextDrawsInsideItsLineBoxOnly)
{
    Bitmap bitmap = MakeBitmap(120, 40);
    Graphics graphics = GraphicsOn(bitmap.get());
    auto font = DejaVu(12, FontStyleBold, UnitPoint);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFF000000u, &brush);
    // Zero width and height set no limit: the text is still drawn, starting at (10,10).
    const GpRectF layout{10, 10, 0, 0};
    ASSERT_EQ(GdipDrawString(graphics.get(), u"Hello", -1, font.get(), &layout, nullptr, brush), Ok);
    GdipDeleteBrush(brush);
    // Measured from 0,0, so the checks below add the drawing origin of 10. One pixel of slack is
    // allowed on the left and right, none above the line.
    const GpRectF box = Measure(graphics.get(), u"Hello", font.get(), 0, 5, 0);
    int inked = 0;
    for (INT y = 0; y < 40; ++y)
        for (INT x = 0; x < 120; ++x)
            if (PixelAt(bitmap.get(), x, y) != 0)
            {
                ++inked;
                EXPECT_GE(x, 9);
                EXPECT_LE(x, 10 + box.Width + 1);
                EXPECT_GE(y, 10);
                EXPECT_LE(y, 10 + box.Height);
            }
    // Guards against passing on an empty bitmap, where the checks in the loop would never run.
    EXPECT_GT(inked, 50);
}
} // namespace

namespace
{
TEST(GdiplusBitmap, CloneOfAnAreaCopiesItsPixels)
{
    GpBitmap* source = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 3, 0, PixelFormat32bppARGB, nullptr, &source), Ok);
    GdipBitmapSetPixel(source, 2, 1, 0x80123456u);
    GpBitmap* clone = nullptr;
    // The area ends at x = 4 and y = 3, exactly on the source's edges, which is allowed. Source
    // pixel (2,1) becomes (1,0), because the clone counts from the area's corner.
    ASSERT_EQ(GdipCloneBitmapAreaI(1, 1, 3, 2, PixelFormat32bppARGB, source, &clone), Ok);
    ARGB value = 0;
    GdipBitmapGetPixel(clone, 1, 0, &value);
    EXPECT_EQ(value, 0x80123456u);
    GpBitmap* outside = nullptr;
    // 2 + 3 = 5 exceeds the width of 4, so the area is refused and there is no clone to dispose
    // of.
    EXPECT_EQ(GdipCloneBitmapAreaI(2, 0, 3, 1, PixelFormat32bppARGB, source, &outside), InvalidParameter);
    GdipDisposeImage(clone);
    GdipDisposeImage(source);
}
} // namespace
