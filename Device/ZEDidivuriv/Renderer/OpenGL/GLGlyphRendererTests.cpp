/*
 * Checks how glyph cells are packed into a font's 512-wide atlas, and how cached fonts are
 * uploaded, drawn and evicted. The atlas tests work on a bare cached font with no GL window,
 * calling Reserve and then moving x past the cell themselves. The text tests use a fixture with a
 * current GL window and a font renderer built on one glyph renderer, and they count texture
 * definitions, read pixels back or look into the cache. Reading the count also resets it, so a
 * reading covers the calls since the one before.
 */
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontRenderer.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLGlyphRenderer.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using namespace QV;
using namespace QV::Testing;

using LCachedFont = LGLGlyphRenderer::LCachedFont;

RCPtr<LCachedFont> CachedFont(float size)
{
    return RCPtr<LCachedFont>(new LCachedFont(LFont::GetFont(WideString(u"DejaVu Sans"), size, 0), nullptr));
}

TEST(GlyphAtlas, ANewFontHasAnAtlasAtLeastItsSizeTall)
{
    // A size of 10 gives 16 rows, the next power of two, and the whole height of a new atlas
    // starts out dirty.
    RCPtr<LCachedFont> font = CachedFont(10.0f);
    ASSERT_TRUE(font->atlas);
    EXPECT_EQ(font->atlas->GetWidth(), 512);
    EXPECT_EQ(font->atlas->GetHeight(), 16);
    EXPECT_EQ(font->dirtyHeight, 16.0f);
}

TEST(GlyphAtlas, ACellReachingColumn512StartsARowAndTheAtlasGrowsToAPowerOfTwo)
{
    RCPtr<LCachedFont> font = CachedFont(10.0f);
    ASSERT_TRUE(font->Reserve(300, 12));
    // Reserve leaves x at the left edge of the cell; moving it past the cell is the caller's step.
    font->x += 300;
    EXPECT_EQ(font->rowY, 0);
    // 300 + 212 is exactly 512, and reaching that column already starts a row. The new row begins
    // at 14, not 12, because the height of the cell that did not fit counts towards the row it
    // leaves.
    ASSERT_TRUE(font->Reserve(212, 14));
    EXPECT_EQ(font->x, 0);
    EXPECT_EQ(font->rowY, 14);
    EXPECT_EQ(font->rowHeight, 14);
    EXPECT_EQ(font->atlas->GetHeight(), 64);
}

TEST(GlyphAtlas, ACellWiderThanTheAtlasIsRefused)
{
    RCPtr<LCachedFont> font = CachedFont(10.0f);
    // A full-width cell still fits when it starts at column 0; one column more would fit on no
    // row.
    EXPECT_FALSE(font->Reserve(513, 4));
    EXPECT_TRUE(font->Reserve(512, 4));
}

struct Cell
{
    int x;
    int y;
    int width;
    int height;
};

TEST(GlyphAtlas, CellsOfRandomSizesNeverOverlapAndStayInsideTheAtlas)
{
    // The fixed seed repeats the same sizes on each run, so a failure can be reproduced; the
    // generator lives outside the loop, so the rounds differ from one another.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round)
    {
        RCPtr<LCachedFont> font = CachedFont(12.0f);
        std::vector<Cell> cells;
        std::uniform_int_distribution<int> width(2, 120);
        std::uniform_int_distribution<int> height(2, 60);
        for (int i = 0; i < 60; ++i)
        {
            const Cell cell{0, 0, width(random), height(random)};
            ASSERT_TRUE(font->Reserve(cell.width, cell.height));
            // The position is read after Reserve, which may have moved it to a new row.
            cells.push_back({font->x, font->rowY, cell.width, cell.height});
            font->x += cell.width;
        }
        for (std::size_t a = 0; a < cells.size(); ++a)
        {
            const Cell& c = cells[a];
            ASSERT_LE(c.x + c.width, 512);
            // Checked once all cells are placed, since the atlas grows while they are reserved.
            ASSERT_LE(c.y + c.height, font->atlas->GetHeight());
            for (std::size_t b = a + 1; b < cells.size(); ++b)
            {
                const Cell& d = cells[b];
                // Two boxes are apart when one ends where the other begins, or earlier, on either
                // axis; touching edges are allowed.
                const bool apart = c.x + c.width <= d.x || d.x + d.width <= c.x || c.y + c.height <= d.y ||
                                   d.y + d.height <= c.y;
                ASSERT_TRUE(apart) << "round " << round << " cells " << a << " and " << b;
            }
        }
    }
}

class GlyphText : public FontsFolder
{
protected:
    void SetUp() override
    {
        FontsFolder::SetUp();
        Link("DejaVuSans.ttf", "DejaVuSans.ttf");
        mGL = std::make_unique<CurrentGLWindow>();
        mGlyphs = RCPtr<LGLGlyphRenderer>(new LGLGlyphRenderer);
        const RCPtr<LGlyphProcessor> processor(mGlyphs.Get());
        mFonts = RCPtr<LFontRenderer>(new LFreetypeFontRenderer(processor, processor));
        wgl::TakeTextureDefinitions();
    }
    // The atlas textures go first, while the window's context is still current, and the window
    // goes after both renderers.
    void TearDown() override
    {
        mGlyphs->ReleaseFonts();
        mFonts = nullptr;
        mGlyphs = nullptr;
        mGL.reset();
        FontsFolder::TearDown();
    }
    static ConstRCPtr<LFont> Sans(float size) { return LFont::GetFont(WideString(u"DejaVu Sans"), size, 0); }

    std::unique_ptr<CurrentGLWindow> mGL;
    RCPtr<LGLGlyphRenderer> mGlyphs;
    RCPtr<LFontRenderer> mFonts;
};

TEST_F(GlyphText, AStringMeasuredThenDrawnIsUploadedOnceAtTheDrawingPass)
{
    const ConstRCPtr<LFont> font = Sans(20.0f);
    // Measuring puts the glyphs into the atlas but leaves the texture alone, so the first drawing
    // uploads them together and the second finds nothing changed.
    const RectF measured = mFonts->MeasureString(WideString(u"Hello"), font);
    EXPECT_GT(measured.width, 30.0f);
    EXPECT_EQ(wgl::TakeTextureDefinitions(), 0);
    glColor4f(1, 1, 1, 1);
    mFonts->RenderString(WideString(u"Hello"), font, mGlyphs.Get(), GlyphPassRender);
    EXPECT_EQ(wgl::TakeTextureDefinitions(), 1);
    mFonts->RenderString(WideString(u"Hello"), font, mGlyphs.Get(), GlyphPassRender);
    EXPECT_EQ(wgl::TakeTextureDefinitions(), 0);
}

TEST_F(GlyphText, DrawnGlyphsCoverPixelsBelowTheOrigin)
{
    const ConstRCPtr<LFont> font = Sans(30.0f);
    glColor4f(1, 1, 1, 1);
    glTranslatef(10, 10, 0);
    // Full blocks have no holes, so a pixel in the middle of one must be plain white.
    mFonts->RenderString(WideString(u"\x2588\x2588"), font, mGlyphs.Get(), GlyphPassRender); // full blocks
    glLoadIdentity();
    const GlyphBounds bounds = mFonts->GetBounds();
    EXPECT_EQ(bounds.left, 0.0f);
    EXPECT_GT(bounds.right, 30.0f);
    const int middleY = 10 + static_cast<int>((bounds.top + bounds.bottom) / 2) - font->GetAscent();
    // Column 20 is 10 pixels into the first block after the translation by 10; column 150 lies
    // beyond both.
    EXPECT_EQ(mGL->Pixel(20, middleY) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(mGL->Pixel(150, middleY), 0u);
}

TEST_F(GlyphText, ASpaceTakesATwoPixelCellAndMovesThePen)
{
    const ConstRCPtr<LFont> font = Sans(20.0f);
    mFonts->RenderString(WideString(u"a a"), font, mGlyphs.Get(), GlyphPassRender);
    RCPtr<LCachedFont> cached = mGlyphs->FindCachedFont(font);
    ASSERT_TRUE(cached);
    const SCachedGlyph* a = cached->glyphs.Find(u'a', nullptr);
    const SCachedGlyph* space = cached->glyphs.Find(u' ', nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(space, nullptr);
    // A cell is two columns wider than its image: an 11-pixel image at column 0 puts the next cell
    // at column 13, and an empty image still takes two.
    EXPECT_EQ(space->atlasX, a->atlasX + (a->xMax - a->xMin) + 2);
    EXPECT_GT(space->advance & 0xFFFF, 0u);
    // Three characters make two entries, as the second a is found in the table.
    EXPECT_EQ(cached->glyphs.GetCount(), 2);
}

TEST_F(GlyphText, TheSeventeenthFontEvictsTheLeastRecentlyUsed)
{
    std::vector<ConstRCPtr<LFont>> fonts;
    for (int i = 0; i < 17; ++i)
        fonts.push_back(Sans(10.0f + static_cast<float>(i)));
    // These 16 fonts fill the cache to its limit without evicting one.
    for (int i = 0; i < 16; ++i)
        mFonts->MeasureString(WideString(u"x"), fonts[static_cast<std::size_t>(i)]);
    mFonts->MeasureString(WideString(u"x"), fonts[0]); // the second font is now the oldest
    mFonts->MeasureString(WideString(u"x"), fonts[16]);
    EXPECT_TRUE(mGlyphs->FindCachedFont(fonts[0]));
    EXPECT_FALSE(mGlyphs->FindCachedFont(fonts[1]));
    EXPECT_TRUE(mGlyphs->FindCachedFont(fonts[16]));
    mFonts->MeasureString(WideString(u"x"), fonts[1]);
    EXPECT_TRUE(mGlyphs->FindCachedFont(fonts[1]));
}
} // namespace
