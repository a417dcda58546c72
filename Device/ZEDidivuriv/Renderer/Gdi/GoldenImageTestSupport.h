// Compares an offscreen rendering with a PNG golden beside the tests. Operations whose pixels are
// exact (fills, nearest-neighbour bitmaps) compare exactly; antialiased ones within a per-channel
// tolerance on a bounded share of pixels. With VANTOR_WRITE_GOLDENS=1 in the environment the
// rendering is written as the golden instead, for a human look before it is committed; a mismatch
// writes the rendering to the temporary folder and names it.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Platform/Gdiplus/Gdiplus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace QV::Testing
{
// Eight by eight, four coloured quarters with a white diagonal and a transparent corner pixel.
// Both renderers' goldens draw it.
inline RCPtr<LBitmap> GoldenPattern()
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({8, 8}, LColor{0, 0, 0, 1});
    for (INT y = 0; y < 8; ++y)
        for (INT x = 0; x < 8; ++x)
        {
            static constexpr ARGB Quarters[4] = {0xFFE03020u, 0xFF20A040u, 0xFF3050E0u, 0xC0E0C020u};
            ARGB value = Quarters[(y / 4) * 2 + x / 4];
            if (x == y)
                value = 0xFFFFFFFFu;
            if (x == 7 && y == 0)
                value = 0;
            GdipBitmapSetPixel(bitmap->GetSourceImage(), x, y, value);
        }
    return bitmap;
}

struct GoldenTolerance
{
    // Largest difference of one channel that still counts as equal.
    int channel = 0;
    // Share of pixels allowed to differ by more.
    double share = 0.0;
};

inline constexpr GoldenTolerance ExactPixels{};
inline constexpr GoldenTolerance AntialiasedPixels{48, 0.02};

inline std::filesystem::path GoldenPath(const std::string& name)
{
    return std::filesystem::path(VANTOR_GOLDEN_DIR) / (name + ".png");
}

inline void ExpectMatchesGolden(GpBitmap* actual, const std::string& name, GoldenTolerance tolerance)
{
    const std::filesystem::path golden = GoldenPath(name);
    const char* write = std::getenv("VANTOR_WRITE_GOLDENS");
    if (write != nullptr && std::string(write) == "1")
    {
        std::filesystem::create_directories(golden.parent_path());
        ASSERT_TRUE(gdiplus::SaveBitmapAsPng(actual, golden.string().c_str())) << golden;
        std::printf("wrote golden %s\n", golden.string().c_str());
        return;
    }
    const std::filesystem::path seen = std::filesystem::temp_directory_path() / (name + ".actual.png");
    GpBitmap* expected = nullptr;
    const std::u16string widePath = golden.u16string();
    if (GdipCreateBitmapFromFile(widePath.c_str(), &expected) != Ok)
    {
        gdiplus::SaveBitmapAsPng(actual, seen.string().c_str());
        ADD_FAILURE() << "no golden " << golden << "; the rendering is in " << seen;
        return;
    }
    UINT ew = 0, eh = 0, aw = 0, ah = 0;
    GdipGetImageWidth(expected, &ew);
    GdipGetImageHeight(expected, &eh);
    GdipGetImageWidth(actual, &aw);
    GdipGetImageHeight(actual, &ah);
    std::size_t differing = 0;
    std::string first;
    if (ew == aw && eh == ah)
    {
        for (UINT y = 0; y < eh; ++y)
            for (UINT x = 0; x < ew; ++x)
            {
                ARGB a = 0, e = 0;
                GdipBitmapGetPixel(actual, static_cast<INT>(x), static_cast<INT>(y), &a);
                GdipBitmapGetPixel(expected, static_cast<INT>(x), static_cast<INT>(y), &e);
                int worst = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                                     static_cast<int>((e >> shift) & 0xFF)));
                if (worst > tolerance.channel)
                {
                    if (differing++ == 0)
                        first = std::to_string(x) + "," + std::to_string(y);
                }
            }
    }
    GdipDisposeImage(expected);
    const std::size_t allowed = static_cast<std::size_t>(tolerance.share * aw * ah);
    if (ew != aw || eh != ah || differing > allowed)
    {
        gdiplus::SaveBitmapAsPng(actual, seen.string().c_str());
        ADD_FAILURE() << name << ": " << differing << " pixels differ (" << allowed << " allowed), first at " << first
                      << ", size " << aw << "x" << ah << " against " << ew << "x" << eh << "; the rendering is in "
                      << seen;
    }
}
} // namespace QV::Testing
