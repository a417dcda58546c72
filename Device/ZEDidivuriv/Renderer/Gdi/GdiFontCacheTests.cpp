/*
 * Requests five variants of three fonts from one cache and checks their order, and that a repeated
 * request finds the existing entry.
 */
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiFontCache.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
TEST(GdiFontCache, EntriesAreSortedBySizeStyleUnitAndFamilyAndBuiltOnce)
{
    LGDIFontCache cache;
    ConstRCPtr<LFont> big = LFont::GetFont(u"DejaVu Sans", 14, 0);
    ConstRCPtr<LFont> small = LFont::GetFont(u"DejaVu Sans", 9, 1);
    ConstRCPtr<LFont> mono = LFont::GetFont(u"DejaVu Sans Mono", 9, 1);
    const LFontEntry* first = &cache.GetFontEntry(big, UnitPoint, 1.0f);
    cache.GetFontEntry(small, UnitPoint, 1.0f);
    cache.GetFontEntry(mono, UnitPoint, 1.0f);
    cache.GetFontEntry(small, UnitPixel, 1.0f);
    cache.GetFontEntry(big, UnitPoint, 2.0f);
    ASSERT_EQ(cache.GetCount(), 5u);
    // Size 9 comes first; within it style is equal, and UnitPixel is the smaller unit value.
    EXPECT_EQ(cache.GetAt(0).unit, UnitPixel);
    EXPECT_EQ(cache.GetAt(1).familyName, WideString(u"DejaVu Sans"));
    EXPECT_EQ(cache.GetAt(2).familyName, WideString(u"DejaVu Sans Mono"));
    EXPECT_EQ(cache.GetAt(3).size, 14.0f);
    // The scale is part of the key: 14 * 2.
    EXPECT_EQ(cache.GetAt(4).size, 28.0f);
    // Fetched anew, because the insertions since the first request may have moved the entries.
    first = &cache.GetFontEntry(big, UnitPoint, 1.0f);
    EXPECT_EQ(cache.GetCount(), 5u);
    EXPECT_EQ(first, &cache.GetAt(3));
    EXPECT_TRUE(first->font);
}
} // namespace
} // namespace QV
