/*
 * Checks named image loading and its shared cache, the limits on side, pixel total and file size,
 * and the cutting, copying, colorizing and filling of bitmaps, mostly against the known pixels of
 * a 4 x 2 swatch. The tests share process-wide state: the cache, the remembered failed names, the
 * decode counters and the debug output. Cache and decode counts are therefore compared with a
 * value read at the start of the test, and failed names are forgotten before a test relies on a
 * first attempt. Tests that write limit-breaking files do so through a helper that captures the
 * debug output, so that the reason for a refusal can be checked as well as the refusal.
 */
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include "Platform/Win32/Debug.h"
#include "Platform/Win32/FifoTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace QV
{
namespace
{
// The swatch's pixels as 0xAARRGGBB, row by row.
constexpr std::uint32_t Swatch[2][4] = {{0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x40102030u},
                                        {0xFFFFFFFFu, 0xFF000000u, 0xFFC86432u, 0x00010203u}};

// The cast makes the packed colour unsigned, so it compares directly with literals such as
// 0x8000FF00u, whose top bit is set.
std::uint32_t PixelOf(const ConstRCPtr<LBitmap>& bitmap, LONG x, LONG y)
{
    return static_cast<std::uint32_t>(bitmap->GetPixel(x, y).ToPacked());
}

TEST(BitmapCache, ResourceNamesInAnyCaseShareOneDecode)
{
    // The cache serves the whole process, so only the difference from this count says anything
    // about the bitmaps loaded here.
    const ULONG before = LBitmap::GetNamedCacheCount();
    {
        // Both holders live in this inner block, so that leaving it drops the last outside
        // references and the count below can fall back.
        ConstRCPtr<LBitmap> lower = LoadBitmapByName(u"::swatch.png");
        ConstRCPtr<LBitmap> upper = LoadBitmapByName(u"::SWATCH.PNG");
        ASSERT_TRUE(lower);
        EXPECT_EQ(lower.Get(), upper.Get());
        EXPECT_EQ(lower->GetKey(), WideString(u"::SWATCH.PNG"));
        EXPECT_EQ(lower->GetRect(), (RectL{0, 0, 4, 2}));
        EXPECT_EQ(LBitmap::GetNamedCacheCount(), before + 1);
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 4; ++x)
                EXPECT_EQ(PixelOf(lower, x, y), Swatch[y][x]) << x << "," << y;
    }
    // The last outside release took it out of the cache.
    EXPECT_EQ(LBitmap::GetNamedCacheCount(), before);
    // A third spelling, asked for when no entry is left, has to load the image afresh and enter it
    // again.
    ConstRCPtr<LBitmap> again = LoadBitmapByName(u"::Swatch.png");
    ASSERT_TRUE(again);
    EXPECT_EQ(LBitmap::GetNamedCacheCount(), before + 1);
}

TEST(BitmapCacheDeathTest, AProcessThatEndsWhileItsNamedBitmapsLiveEndsCleanly)
{
    // As when a library calls exit() from inside the program's loop: the program's objects still
    // hold their images while the process's static objects go.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 2 when the image does not load, so a failed load cannot pass for a
    // clean end. Static objects are destroyed in the reverse order of their construction: held is
    // constructed before the load, so any static object first constructed during the load is gone
    // by the time held releases its bitmap.
    EXPECT_EXIT(
        {
            static ConstRCPtr<LBitmap> held;
            held = LoadBitmapByName(u"::swatch.png");
            std::exit(held ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(BitmapCache, NamesThatCannotBeLoadedLeaveNoEntry)
{
    const ULONG before = LBitmap::GetNamedCacheCount();
    // Three ways to fail: a resource that does not exist, one that exists but cannot be decoded,
    // and a file path that leads nowhere.
    EXPECT_FALSE(LoadBitmapByName(u"::NO_SUCH_IMAGE.PNG"));
    EXPECT_FALSE(LoadBitmapByName(u"::broken.png"));
    EXPECT_FALSE(LoadBitmapByName(u"/no/such/folder/image.png"));
    EXPECT_EQ(LBitmap::GetNamedCacheCount(), before);
}

TEST(BitmapCache, AnImageThatFailedIsNotDecodedAgainUntilANewModel)
{
    // Another test may already have failed on the same name; without this the first look would be
    // answered from the remembered failure and no decode would be counted.
    ForgetFailedBitmapNames();
    const std::size_t before = gdiplus::GetCallCounts().decodeImage;
    // Every look that names it asks for it.
    for (int look = 0; look < 7; ++look)
        EXPECT_FALSE(LoadBitmapByName(look % 2 == 0 ? u"::broken.png" : u"::BROKEN.PNG"));
    // Seven looks, four in lower case and three in upper, cost one decode: the failure is
    // remembered whatever the case of the name.
    EXPECT_EQ(gdiplus::GetCallCounts().decodeImage, before + 1);
    ForgetFailedBitmapNames();
    EXPECT_FALSE(LoadBitmapByName(u"::broken.png"));
    EXPECT_EQ(gdiplus::GetCallCounts().decodeImage, before + 2);
}

TEST(BitmapCache, OneFileNamedInAnyCaseIsDecodedOnce)
{
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("bitmap_cache_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        ConstRCPtr<LBitmap> swatch = LoadBitmapByName(u"::SWATCH.PNG");
        ASSERT_TRUE(gdiplus::SaveBitmapAsPng(swatch->GetSourceImage(), (folder / "Swatch.png").string().c_str()));
    }
    const std::string plain = (folder / "Swatch.png").string();
    ConstRCPtr<LBitmap> a = LoadBitmapByName(WideString(plain.c_str()));
    // The first bitmap is still held here, so the upper-cased path meets its cache entry, which is
    // keyed by the upper-cased long path. Had the first been released, the image would be decoded
    // again and the pointers could not be relied on to match.
    ConstRCPtr<LBitmap> b = LoadBitmapByName(WideString(plain.c_str()).ToUpper());
    ASSERT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(PixelOf(a, 2, 1), Swatch[1][2]);
    // Both holders let go before the folder is removed, so no cache entry is left for a file that
    // is gone.
    a = ConstRCPtr<LBitmap>();
    b = ConstRCPtr<LBitmap>();
    std::filesystem::remove_all(folder);
}

// Image files written by a test into a folder of its own, and what loading them wrote to the
// debug output.
class ImageFiles
{
public:
    explicit ImageFiles(const char* name)
        : mFolder(std::filesystem::temp_directory_path() /
                  (name + std::string("-") + std::to_string(getpid())))
    {
        // A folder left by an earlier run under the same process id would mix its files with the
        // new ones.
        std::filesystem::remove_all(mFolder);
        std::filesystem::create_directories(mFolder);
        // The sink keeps this object's address, which is why the object cannot be copied and why
        // the destructor must take the sink away.
        win32::SetDebugOutputSink([this](const std::string& line) { debug += line; });
        // Failures are remembered by name, so a path refused earlier would be turned down without
        // a new message.
        ForgetFailedBitmapNames();
    }
    ~ImageFiles()
    {
        // This runs before the members are destroyed, so nothing can be written to the debug
        // string after its end.
        win32::SetDebugOutputSink(nullptr);
        std::filesystem::remove_all(mFolder);
    }
    ImageFiles(const ImageFiles&) = delete;
    ImageFiles& operator=(const ImageFiles&) = delete;

    // A valid PNG of the size, all transparent black.
    WideString Write(const char* name, INT width, INT height) const
    {
        GpBitmap* image = nullptr;
        // With no pixels passed in, GDI+ allocates the image's storage itself, and
        // GdipDisposeImage below frees it. The checks are EXPECT because the ASSERT forms work
        // only in functions returning void.
        EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &image), Ok);
        EXPECT_TRUE(gdiplus::SaveBitmapAsPng(image, (mFolder / name).string().c_str()));
        GdipDisposeImage(image);
        return WideString((mFolder / name).string().c_str());
    }
    // A PNG signature and a header declaring the size, and nothing after them.
    WideString WriteHeaderOnly(const char* name, std::uint32_t width, std::uint32_t height) const
    {
        // The length is given because the literal holds zero bytes, at which a plain C string
        // would end: 8 bytes of signature, 4 of chunk length (13) and the 4 letters of the chunk
        // type make 16.
        std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
        // PNG stores numbers with the high byte first: 23000 is 0x59D8 and is written as 00 00 59
        // D8.
        for (const std::uint32_t side : {width, height})
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes += static_cast<char>((side >> shift) & 0xFF);
        // Bit depth 8 and colour type 6 (RGBA), then zero for compression, filter and interlace.
        // With no image data behind the header, a refusal that names the size can only rest on the
        // declared numbers.
        bytes += std::string("\x08\x06\0\0\0", 5);
        std::ofstream(mFolder / name, std::ios::binary) << bytes;
        return WideString((mFolder / name).string().c_str());
    }

    // Collects every line since the last clear; tests that run several cases empty it before each
    // one.
    std::string debug;

private:
    std::filesystem::path mFolder;
};

TEST(BitmapLimits, AnImageWithASideBeyondTheTextureLimitIsRefusedAndNamed)
{
    ImageFiles files("bitmap_side_limit");
    const struct
    {
        const char* name;
        INT width;
        INT height;
        // The limit itself still loads; one pixel more is refused, once as width and once as
        // height, so both sides are known to be checked.
        bool loads;
    } cases[] = {{"Widest.png", 16384, 1, true},
                 {"Wider.png", 16385, 1, false},
                 {"Taller.png", 2, 16385, false}};
    for (const auto& c : cases)
    {
        files.debug.clear();
        const ConstRCPtr<LBitmap> image = LoadBitmapByName(files.Write(c.name, c.width, c.height));
        EXPECT_EQ(static_cast<bool>(image), c.loads) << c.name;
        // The expected text starts at the file name, since the folder before it differs from run
        // to run, and the closing quote ties the name to the sizes.
        const std::string refusal = std::string(c.name) + "\" (" + std::to_string(c.width) + " x " +
                                    std::to_string(c.height) + ") is not loaded: a side is longer than the 16384";
        EXPECT_EQ(files.debug.find(refusal) != std::string::npos, !c.loads) << files.debug;
        // An image that loads must leave the debug output empty, not merely free of this refusal.
        EXPECT_EQ(files.debug.empty(), c.loads) << files.debug;
    }
}

TEST(BitmapLimits, ASizeDeclaredBeyondTheBoundsIsRefusedBeforeItIsDecoded)
{
    ImageFiles files("bitmap_declared_limit");
    const std::size_t decodes = gdiplus::GetCallCounts().decodeImage;
    EXPECT_FALSE(LoadBitmapByName(files.WriteHeaderOnly("Huge.png", 23000, 23000)));
    // 6000 x 6000 is 36,000,000 pixels: each side is within 16384, so only the bound of 33,554,432
    // on the pixels held together can refuse it.
    EXPECT_FALSE(LoadBitmapByName(files.WriteHeaderOnly("Many.png", 6000, 6000)));
    EXPECT_EQ(gdiplus::GetCallCounts().decodeImage, decodes);
    // 23000 x 23000 breaks both bounds, and the message expected is the one about the side.
    EXPECT_NE(files.debug.find("Huge.png\" (23000 x 23000) is not loaded: a side"), std::string::npos) << files.debug;
    EXPECT_NE(files.debug.find("Many.png\" (6000 x 6000) is not loaded: with it the images loaded would hold more "
                               "than 33554432 pixels"),
              std::string::npos)
        << files.debug;
}

// Trailing.png: a 1 x 1 image whose compressed stream goes on after the image's bytes in a second
// chunk that is broken (its checksum is wrong). OneRow.png: a header declaring 4096 x 8192 with
// the data of one row.
TEST(BitmapDecoding, WhatTheCompressedStreamHoldsAfterTheImageIsNeverInflated)
{
    // Loading must stop once the single pixel's bytes are complete; reading on would run into the
    // broken chunk and could lose a good image.
    const ConstRCPtr<LBitmap> image = LoadBitmapByName(u"::TRAILING_PNG");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSize().width, 1);
    EXPECT_EQ(image->GetSize().height, 1);
    EXPECT_EQ(PixelOf(image, 0, 0), 0xFF112233u);
}

TEST(BitmapLimits, AnImageItsDataCannotFillIsRefusedWithoutTakingItsPixels)
{
    // 4096 x 8192 is exactly 33,554,432 pixels, so with no other named image held the header
    // passes both the side limit and the total. The refusal has to come from the data being too
    // short, and the unchanged byte count shows that it comes before the pixels are decoded.
    const std::size_t decoded = gdiplus::GetCallCounts().decodedBytes;
    EXPECT_FALSE(LoadBitmapByName(u"::ONE_ROW_PNG"));
    EXPECT_EQ(gdiplus::GetCallCounts().decodedBytes, decoded);
}

// Refused before a byte is read: a file beyond the bound (sparse, padded after the image), and a
// pipe, which is no file at all and would wait for a writer.
TEST(BitmapLimits, AnImageFileBeyondItsBoundOrNoFileAtAllIsRefusedUnreadAndNamed)
{
    ImageFiles files("bitmap_file_limit");
    const struct
    {
        const char* name;
        // 5 GiB does not fit in 32 bits and would be cut to 1073741824, so the number expected in
        // its message also shows that the size is carried in 64 bits.
        std::uint64_t size;
        const char* said; // after the name; empty when it loads
    } cases[] = {
        {"AtTheBound.png", MaxImageFileBytes, ""},
        {"Padded.png", MaxImageFileBytes + 1, ": 33554433 bytes, more than the 33554432 it may hold"},
        {"Huge.png", std::uint64_t{5} << 30, ": 5368709120 bytes, more than the 33554432 it may hold"},
    };
    for (const auto& c : cases)
    {
        files.debug.clear();
        const WideString path = files.Write(c.name, 1, 1);
        // Growing the file adds zeros behind a complete PNG, so the image itself stays valid and
        // the file's size alone decides the outcome.
        std::filesystem::resize_file(path.ToNarrow().GetBuffer(), c.size);
        EXPECT_EQ(static_cast<bool>(LoadBitmapByName(path)), *c.said == 0) << c.name;
        // For the case that loads, the text searched for is the bare file name, so the debug
        // output must not mention the file at all.
        EXPECT_EQ(files.debug.find(std::string(c.name) + c.said) != std::string::npos, *c.said != 0)
            << c.name << ": " << files.debug;
    }
    files.debug.clear();
    const WideString pipePath = files.Write("Pipe.png", 1, 1);
    // The regular file was written only to obtain a path in the folder; it must go before a pipe
    // can be made under the same name.
    std::filesystem::remove(pipePath.ToNarrow().GetBuffer());
    win32::test::StrayFifo pipe(pipePath.ToNarrow().GetBuffer());
    ASSERT_TRUE(pipe.Made());
    EXPECT_FALSE(LoadBitmapByName(pipePath));
    EXPECT_NE(files.debug.find("Pipe.png: not a regular file (a pipe or a device)"), std::string::npos) << files.debug;
    // Opening a pipe for reading normally blocks until a writer comes, so the loader has to look
    // at the kind of file before opening it.
    EXPECT_FALSE(pipe.ReaderWaited());
}

TEST(BitmapLimits, ImagesThatTogetherPassTheBoundAreRefusedUntilOthersAreReleased)
{
    ImageFiles files("bitmap_total_limit");
    // Together 131,072 pixels short of the bound; the third is larger than what is left.
    ConstRCPtr<LBitmap> first = LoadBitmapByName(files.Write("First.png", 8192, 2040));
    // Each image is 8192 x 2040 = 16,711,680 pixels, together 33,423,360; the third needs 512 x
    // 512 = 262,144 where 131,072 are left.
    const ConstRCPtr<LBitmap> second = LoadBitmapByName(files.Write("Second.png", 8192, 2040));
    ASSERT_TRUE(first && second);
    const WideString third = files.Write("Third.png", 512, 512);
    EXPECT_FALSE(LoadBitmapByName(third));
    EXPECT_NE(files.debug.find("Third.png\" (512 x 512) is not loaded: with it the images loaded would hold more "
                               "than 33554432 pixels"),
              std::string::npos)
        << files.debug;
    // The first leaves the cache with its last holder; a new model tries the third again.
    first = ConstRCPtr<LBitmap>();
    // Room alone is not enough: the third path is remembered as failed and would be refused again
    // without this call.
    ForgetFailedBitmapNames();
    EXPECT_TRUE(LoadBitmapByName(third));
}

TEST(SubBitmap, AddsOffsetsAndKeepsTheRootAsParent)
{
    ConstRCPtr<LBitmap> root = LoadBitmapByName(u"::SWATCH.PNG");
    ConstRCPtr<LBitmap> first = root->CreateSubBitmap(RectL{1, 0, 3, 2});
    // The rectangle is relative to the bitmap being cut, so the offsets add up: (1, 0) and (1, 1)
    // give (2, 1) in the root. The parent is the root rather than the bitmap in between, so chains
    // of cuts never grow deeper than one level.
    ConstRCPtr<LBitmap> second = first->CreateSubBitmap(RectL{1, 1, 2, 1});
    EXPECT_EQ(second->GetParent().Get(), root.Get());
    EXPECT_EQ(second->GetRect(), (RectL{2, 1, 2, 1}));
    EXPECT_EQ(second->GetHandle(), root->GetHandle());
    EXPECT_EQ(second->GetRootName(), WideString(u"::SWATCH.PNG"));
    EXPECT_EQ(second->GetRootRect(), (RectL{0, 0, 4, 2}));
    EXPECT_EQ(PixelOf(second, 0, 0), Swatch[1][2]);
    EXPECT_EQ(PixelOf(second, 1, 0), Swatch[1][3]);
    // Column 5 of the part would be column 7 of a root only 4 wide.
    EXPECT_EQ(second->GetPixel(5, 0), (LColor{0, 0, 0, 0}));
    // A width of 0 asks for the whole of the bitmap being cut, and the height of 9 is then
    // ignored.
    EXPECT_EQ(first->CreateSubBitmap(RectL{0, 0, 0, 9})->GetRect(), first->GetRect());
}

TEST(BitmapHandle, ABitmapMadeAfterAFreedOneNeverTakesItsHandle)
{
    // The allocator hands freed image memory straight back, so an address would repeat here.
    std::set<std::uintptr_t> seen;
    for (int i = 0; i < 64; ++i)
    {
        // The temporary bitmap is freed at the end of this statement, before the next one is made,
        // which gives the allocator its chance to repeat an address.
        const std::uintptr_t handle = LBitmap::CreateFilledBitmap({4, 4}, LColor{1, 0, 0, 1})->GetHandle();
        EXPECT_NE(handle, 0u);
        EXPECT_TRUE(seen.insert(handle).second) << i;
    }
}

TEST(SubBitmap, RectangleReachingOutsideTheImageIsCutToIt)
{
    ConstRCPtr<LBitmap> root = LoadBitmapByName(u"::SWATCH.PNG");
    // From (2, 1) a 4 x 2 image has 2 columns and 1 row left.
    EXPECT_EQ(root->CreateSubBitmap(RectL{2, 1, 10, 10})->GetRect(), (RectL{2, 1, 2, 1}));
    // The part before the origin is cut off rather than moved inside: of columns -1 and 0 only
    // column 0 remains, and likewise for the rows.
    EXPECT_EQ(root->CreateSubBitmap(RectL{-1, -1, 2, 2})->GetRect(), (RectL{0, 0, 1, 1}));
    // Starting past the right edge leaves a width of 0. Such an empty cut stays empty and does not
    // turn into the whole image, as a width of 0 in the request does.
    ConstRCPtr<LBitmap> beyond = root->CreateSubBitmap(RectL{7, 0, 2, 2});
    EXPECT_EQ(beyond->GetSize(), (SizeT<LONG>{0, 2}));
    // What the cut leaves can be copied without reading outside the image.
    RCPtr<LBitmap> copy = root->CreateSubBitmap(RectL{3, 1, 5, 5})->GetWriteable();
    EXPECT_EQ(copy->GetSize(), (SizeT<LONG>{1, 1}));
    EXPECT_EQ(PixelOf(copy, 0, 0), Swatch[1][3]);
}

TEST(BitmapPixels, WriteableCopyAndLockedDataShowTheSamePixels)
{
    ConstRCPtr<LBitmap> root = LoadBitmapByName(u"::SWATCH.PNG");
    ConstRCPtr<LBitmap> sub = root->CreateSubBitmap(RectL{1, 0, 2, 2});
    RCPtr<LBitmap> copy = sub->GetWriteable();
    // The copy is a root of its own, without parent or name, and its rectangle starts again at (0,
    // 0).
    EXPECT_FALSE(copy->GetParent());
    EXPECT_TRUE(copy->GetName().IsEmpty());
    EXPECT_EQ(copy->GetRect(), (RectL{0, 0, 2, 2}));
    EXPECT_EQ(PixelOf(copy, 0, 0), Swatch[0][1]);
    EXPECT_EQ(PixelOf(copy, 1, 1), Swatch[1][2]);

    ConstRCPtr<LBitmapData> data = sub->GetBitmapData();
    // The locked data is the root's, 4 wide, not the part's 2. Addresses therefore take root
    // coordinates, and a reader of a sub-bitmap must add its rectangle's offset.
    EXPECT_EQ(data->GetWidth(), 4);
    EXPECT_EQ(static_cast<std::uint32_t>(*data->GetPixelAddress(3, 0)), Swatch[0][3]);
}

struct StrideCase
{
    LONG width;
    // In bytes, while the width is in pixels of 4 bytes.
    LONG stride;
};

class PixelBufferStride : public testing::TestWithParam<StrideCase>
{
};

TEST_P(PixelBufferStride, RowsAreAlignedTo16Bytes)
{
    RCPtr<LPixelBuffer<LONG>> buffer(new LPixelBuffer<LONG>(GetParam().width, 2, 0));
    EXPECT_EQ(buffer->GetStride(), GetParam().stride);
    // Row 1 is aligned only if both the start of the storage and the stride are multiples of 16.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->GetPixelAddress(0, 1)) % 16, 0u);
    EXPECT_EQ(*buffer->GetPixelAddress(GetParam().width - 1, 1), 0);
    // The first pixel past the storage: for a width of 3 the offset is 16 + 4 x 4 = 32 bytes, the
    // full size of two 16-byte rows.
    EXPECT_EQ(buffer->GetPixelAddress(GetParam().stride / 4, 1), nullptr);
    EXPECT_EQ(buffer->GetPixelAddress(-1, 0), nullptr);
}

// Rows of 12, 16 and 20 bytes: one padded, one that fits exactly and must not grow, and one that
// spills into a second 16.
INSTANTIATE_TEST_SUITE_P(Widths, PixelBufferStride,
                         testing::Values(StrideCase{3, 16}, StrideCase{4, 16}, StrideCase{5, 32}));

TEST(Colorize, WeightZeroLeavesPixelsAndWeightOneTakesTheColourKeepingAlpha)
{
    ConstRCPtr<LBitmap> root = LoadBitmapByName(u"::SWATCH.PNG");
    // The alpha of the colorizer's colour is the weight: at 0 the pixels stay as they are.
    ConstRCPtr<LColorizer> transparent =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{0.2f, 0.4f, 0.6f, 0.0f}, LColor{}, 0, 0, 0, 0);
    ConstRCPtr<LColorizer> teal =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{0.0f, 0.5f, 1.0f, 1.0f}, LColor{}, 0, 0, 0, 0);
    // The swatch goes in once as image and once as mask, so both ways in are covered.
    RCPtr<LBitmap> unchanged = LBitmap::ApplyColorizer(transparent, 1.0f, {}, root, ConstRCPtr<LBitmap>());
    RCPtr<LBitmap> colored = LBitmap::ApplyColorizer(teal, 1.0f, {}, ConstRCPtr<LBitmap>(), root);
    EXPECT_EQ(colored->GetColorizer().Get(), teal.Get());
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 0; x < 4; ++x)
        {
            EXPECT_EQ(PixelOf(unchanged, x, y), Swatch[y][x]);
            // 0.5 x 255 = 127.5 rounds to 0x80, giving 0x0080FF. The colour is replaced even where
            // alpha is 0: 0x00010203 becomes 0x000080FF.
            EXPECT_EQ(PixelOf(colored, x, y), (Swatch[y][x] & 0xFF000000u) | 0x000080FFu) << x << "," << y;
        }
    EXPECT_THROW(LBitmap::ApplyColorizer(teal, 1.0f, {}, root, root), std::domain_error);
    EXPECT_THROW(LBitmap::ApplyColorizer(ConstRCPtr<LColorizer>(), 1.0f, {}, root, ConstRCPtr<LBitmap>()),
                 std::runtime_error);
}

TEST(Colorize, WithoutImageOrMaskFillsTheSize)
{
    ConstRCPtr<LColorizer> red =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{1.0f, 0.0f, 0.0f, 1.0f}, LColor{}, 0, 0, 0, 0);
    RCPtr<LBitmap> filled = LBitmap::ApplyColorizer(red, 0.5f, {3, 2}, ConstRCPtr<LBitmap>(), ConstRCPtr<LBitmap>());
    EXPECT_EQ(filled->GetSize(), (SizeT<LONG>{3, 2}));
    // The alpha argument scales the opaque colour: 0.5 x 255 = 127.5 rounds to 0x80. The pixel
    // read is the last one of the 3 x 2 bitmap.
    EXPECT_EQ(PixelOf(filled, 2, 1), 0x80FF0000u);
    // A filled bitmap has no name of its own, so its text falls back to the colorizer's.
    EXPECT_EQ(filled->ToString(), red->GetName());
}

TEST(FilledBitmaps, LinearGradientRunsFromStartToEndColour)
{
    RCPtr<LBitmap> gradient = LBitmap::CreateGradientFilledBitmap({100, 1}, LColor{0, 0, 0, 1}, LColor{1, 1, 1, 1},
                                                                  PointL{0, 0}, PointL{100, 0}, false);
    const std::uint32_t left = PixelOf(gradient, 0, 0);
    const std::uint32_t middle = PixelOf(gradient, 50, 0);
    const std::uint32_t right = PixelOf(gradient, 99, 0);
    EXPECT_LT(left & 0xFF, 8u);
    // Each pixel adds 255 / 100 = 2.55, so pixel 50 lies near 127.5 and pixel 99 near 252. The
    // margin of 8 leaves open where within a pixel the gradient is sampled.
    EXPECT_NEAR(static_cast<int>(middle & 0xFF), 128, 8);
    EXPECT_GT(right & 0xFF, 247u);
    EXPECT_EQ(middle >> 24, 0xFFu);
}

TEST(FilledBitmaps, RadialGradientRunsOutFromTheStartPointAndStaysAtTheEndColour)
{
    // Centre (10, 10), end colour at distance 8.
    RCPtr<LBitmap> gradient = LBitmap::CreateGradientFilledBitmap({20, 20}, LColor{0, 0, 0, 1}, LColor{1, 1, 1, 1},
                                                                  PointL{10, 10}, PointL{10, 18}, true);
    // The distance is taken at the pixel's middle, (10.5, 10.5), so even the centre pixel is
    // sqrt(0.5) away from the start point and not quite black.
    EXPECT_EQ(PixelOf(gradient, 10, 10) & 0xFF, 23u); // 255 * sqrt(0.5) / 8, rounded
    // The middles of columns 14 and 5 lie 4.5 to either side of x = 10, so the two must match.
    EXPECT_EQ(PixelOf(gradient, 14, 9) & 0xFF, PixelOf(gradient, 5, 9) & 0xFF);
    EXPECT_EQ(PixelOf(gradient, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelOf(gradient, 19, 10), 0xFFFFFFFFu);
    // No distance to run over: the end colour everywhere.
    RCPtr<LBitmap> point = LBitmap::CreateGradientFilledBitmap({2, 2}, LColor{0, 0, 0, 1}, LColor{1, 0, 0, 1},
                                                               PointL{1, 1}, PointL{1, 1}, true);
    EXPECT_EQ(PixelOf(point, 0, 0), 0xFFFF0000u);
    // The points are fractions of the size: on 8 x 8 the centre is (4, 4) and the end point (8,
    // 4), a distance of 4. The corner pixel, about 4.95 away, is therefore fully blue.
    ConstRCPtr<LColorizer> radial = LColorizer::CreateAnonymous(LColorizer::RadialGradient, LColor{1, 0, 0, 1},
                                                                LColor{0, 0, 1, 1}, 0.5f, 0.5f, 1.0f, 0.5f);
    RCPtr<LBitmap> part = LBitmap::CreateColorizedBitmap(radial, 1.0f, {8, 8});
    EXPECT_EQ(PixelOf(part, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(part, 4, 4) & 0x00FF00FFu, 0x00D2002Du); // sqrt(0.5) / 4 of the way to blue
}

TEST(FilledBitmaps, EmptySizesRaise)
{
    // An empty size raises a runtime_error, which std::bad_alloc is not, so callers can tell it
    // from a size too large.
    EXPECT_THROW(LBitmap::CreateFilledBitmap({0, 10}, LColor{1, 1, 1, 1}), std::runtime_error);
    EXPECT_THROW(LBitmap::CreateGradientFilledBitmap({10, 0}, LColor{}, LColor{1, 1, 1, 1}, PointL{0, 0},
                                                     PointL{10, 10}, true),
                 std::runtime_error);
    ConstRCPtr<LColorizer> solid =
        LColorizer::CreateAnonymous(LColorizer::Solid, LColor{1.0f, 0.0f, 0.0f, 1.0f}, LColor{}, 0, 0, 0, 0);
    EXPECT_THROW(LBitmap::CreateColorizedBitmap(solid, 1.0f, {10, 0}), std::runtime_error);
}
TEST(FilledBitmaps, SizesBeyondWhatABufferHoldsRaiseTheAllocationError)
{
    const struct
    {
        const char* label;
        SizeT<LONG> size;
    } cases[] = {
        {"a row whose bytes pass 32 bits", {1073741824, 1}},
        {"rows that fit, too many of them", {100000, 100000}},
        {"the widest row", {0x7FFFFFFF, 1}},
    };
    ConstRCPtr<LColorizer> gradient = LColorizer::CreateAnonymous(
        LColorizer::LinearGradient, LColor{1.0f, 0.0f, 0.0f, 1.0f}, LColor{0.0f, 0.0f, 1.0f, 1.0f}, 0, 0, 1, 0);
    // Points this far out do not fit in a LONG, yet they must neither raise nor change the size of
    // the bitmap.
    ConstRCPtr<LColorizer> farGradient = LColorizer::CreateAnonymous(
        LColorizer::LinearGradient, LColor{1.0f, 0.0f, 0.0f, 1.0f}, LColor{0.0f, 0.0f, 1.0f, 1.0f}, -1e30f, 0, 1e30f, 0);
    EXPECT_EQ(LBitmap::CreateColorizedBitmap(farGradient, 1.0f, {4, 4})->GetSize().width, 4)
        << "gradient points far outside the bitmap";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_THROW(LBitmap::CreateFilledBitmap(c.size, LColor{1, 1, 1, 1}), std::bad_alloc);
        EXPECT_THROW(LBitmap::CreateColorizedBitmap(gradient, 1.0f, c.size), std::bad_alloc);
        // Four times the height at one byte per pixel asks for as many bytes as the 32-bit bitmaps
        // above, 100000 x 400000 in the second case.
        EXPECT_THROW(RCPtr<LPixelBuffer<std::uint8_t>>(new LPixelBuffer<std::uint8_t>(c.size.width, c.size.height * 4, 0)),
                     std::bad_alloc);
    }
}
} // namespace
} // namespace QV
