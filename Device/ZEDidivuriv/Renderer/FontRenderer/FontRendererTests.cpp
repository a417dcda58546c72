/*
 * Draws strings through the FreeType font renderer with the DejaVu fonts and checks the glyph
 * records that come out. The fixture links the font files and then makes a renderer whose glyph
 * processor and glyph renderer are one recording object. That object asks for the full work on
 * each glyph and keeps the records of the latest string, which the tests compare with metrics,
 * bitmaps and pen positions. A test that needs two strings must save what it wants from the first,
 * because BeginString clears the records.
 */
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontRenderer.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace
{
using namespace QV;
using namespace QV::Testing;

// Asks for every glyph, keeps a copy of each record and its bitmap, and bounds the string the
// way the GL glyph renderer does.
class RecordingProcessor : public LGlyphProcessor
{
public:
    void BeginString(const ConstRCPtr<LFont>&, int passFlags) override
    {
        mFlags = passFlags;
        // The bounds start at the pen's origin and can only grow from there, so an empty string
        // leaves them 0.
        mBounds = GlyphBounds{};
        records.clear();
    }
    void EndString() override {}
    int LookupGlyph(GlyphRecord&) override { return GlyphNeedAll; }
    void ProcessGlyph(GlyphRecord& record) override
    {
        // The record is reused for the next character, so it is copied; the copy shares the bitmap
        // by reference.
        records.push_back(record);
        mBounds.left = std::min(mBounds.left, record.penX);
        mBounds.top = std::min(mBounds.top, record.negYMax + record.penY);
        // The low half of the advance is signed and counts 1/64 pixel. The shift drops the
        // fraction: 592, or 9.25 pixels, puts the right bound at penX + 9.
        mBounds.right = std::max(mBounds.right, record.penX + static_cast<float>(static_cast<std::int16_t>(record.advance & 0xFFFF) >> 6));
        mBounds.bottom = std::max(mBounds.bottom, record.negYMin + record.penY);
    }
    GlyphBounds GetBounds() const override { return mBounds; }

    std::vector<GlyphRecord> records;

private:
    int mFlags = 0;
    GlyphBounds mBounds;
};

class FreetypeText : public FontsFolder
{
protected:
    void SetUp() override
    {
        FontsFolder::SetUp();
        // The fonts are linked before the renderer is made, because the first font renderer of the
        // process scans the system fonts.
        Link("DejaVuSans.ttf", "DejaVuSans.ttf");
        Link("DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf");
        mProcessor = RCPtr<RecordingProcessor>(new RecordingProcessor);
        mRenderer = MakeRenderer();
    }
    void TearDown() override
    {
        // Released first, so that FreeType is gone by the time the base fixture tears down.
        mRenderer = nullptr;
        FontsFolder::TearDown();
    }

    RCPtr<LFontRenderer> MakeRenderer()
    {
        const RCPtr<LGlyphProcessor> processor(mProcessor.Get());
        return RCPtr<LFontRenderer>(new LFreetypeFontRenderer(processor, processor));
    }
    static ConstRCPtr<LFont> Sans(float size) { return LFont::GetFont(WideString(u"DejaVu Sans"), size, 0); }

    RCPtr<RecordingProcessor> mProcessor;
    RCPtr<LFontRenderer> mRenderer;
};

// The loops run to the width, not the stride, so row padding adds no level. Each record must carry
// a bitmap.
std::set<int> CoverageLevels(const std::vector<GlyphRecord>& records)
{
    std::set<int> levels;
    for (const GlyphRecord& record : records)
    {
        const LGlyphPixels& pixels = *record.bitmap;
        for (LONG y = 0; y < pixels.GetHeight(); ++y)
            for (LONG x = 0; x < pixels.GetWidth(); ++x)
                levels.insert(*pixels.GetPixelAddress(x, y));
    }
    return levels;
}

// The sizes lie on either side of the switch: about 9.3 and 10.7 pixels at 96 dpi.
TEST_F(FreetypeText, SmallSizesAreBlackAndWhiteAndEightPointsAndUpGrey)
{
    ASSERT_EQ(mRenderer->RenderString(WideString(u"Wag"), Sans(7.0f), mProcessor.Get(), GlyphPassRender), 3);
    ASSERT_EQ(mProcessor->records.size(), 3u);
    EXPECT_EQ(CoverageLevels(mProcessor->records), (std::set<int>{0, 255}));
    ASSERT_EQ(mRenderer->RenderString(WideString(u"Wag"), Sans(8.0f), mProcessor.Get(), GlyphPassRender), 3);
    EXPECT_GT(CoverageLevels(mProcessor->records).size(), 2u);
}

TEST_F(FreetypeText, ACharacterWithoutAGlyphLeavesNoGap)
{
    mRenderer->RenderString(WideString(u"ab"), Sans(12.0f), mProcessor.Get(), GlyphPassRender);
    const std::vector<GlyphRecord> plain = mProcessor->records;
    // The literal is split because b is a hexadecimal digit and would be read as part of the
    // escape. The b keeps index 2, its place in the string, though only two records arrive.
    mRenderer->RenderString(WideString(u"a\xE000" u"b"), Sans(12.0f), mProcessor.Get(), GlyphPassRender);
    ASSERT_EQ(mProcessor->records.size(), 2u);
    EXPECT_EQ(mProcessor->records[1].charIndex, 2);
    EXPECT_FLOAT_EQ(mProcessor->records[1].penX, plain[1].penX);
    EXPECT_GT(plain[1].penX, 0.0f);
}

TEST_F(FreetypeText, AnEmptyStringMeasuresOnePixelWideFromAscentToDescent)
{
    const ConstRCPtr<LFont> font = Sans(12.0f);
    const RectF measured = mRenderer->MeasureString(WideString(), font);
    EXPECT_EQ(measured.x, 0.0f);
    EXPECT_EQ(measured.y, static_cast<float>(font->GetAscent()));
    EXPECT_EQ(measured.width, 1.0f);
    EXPECT_EQ(measured.height, static_cast<float>(font->GetDescent() - font->GetAscent()));
}

// 12 points at 96 dpi are 12 * 96 / 72 = 16 pixels. The outputs start at values that fail the
// expectations, so a call that leaves them untouched cannot pass.
TEST_F(FreetypeText, MetricsOfTwelvePointsGiveALineOfAtLeastSixteenPixels)
{
    int lineHeight = -1;
    int ascent = 1;
    int descent = -1;
    ASSERT_EQ(mRenderer->GetFontMetrics(Sans(12.0f), lineHeight, ascent, descent), S_OK);
    EXPECT_GE(lineHeight, 16);
    EXPECT_LT(ascent, 0);
    EXPECT_GT(descent, 0);
    EXPECT_GE(lineHeight, descent - ascent);
}

// 150 points are 200 pixels, which takes the box of the W outside the signed 8-bit range.
TEST_F(FreetypeText, GlyphsOfLargeSizesKeepTheirWholeBox)
{
    mRenderer->RenderString(WideString(u"W"), Sans(150.0f), mProcessor.Get(), GlyphPassRender);
    ASSERT_EQ(mProcessor->records.size(), 1u);
    const GlyphRecord& w = mProcessor->records[0];
    EXPECT_GT(w.xMax, 127);
    EXPECT_LT(w.negYMax, -127);
    EXPECT_EQ(w.xMax - w.xMin, w.bitmap->GetWidth());
    EXPECT_EQ(w.negYMin - w.negYMax, w.bitmap->GetHeight());
}

TEST_F(FreetypeText, AStyleSelectsItsFile)
{
    const ConstRCPtr<LFont> bold = LFont::GetFont(WideString(u"DejaVu Sans"), 40.0f, QV::FontStyleBold);
    mRenderer->RenderString(WideString(u"l"), bold, mProcessor.Get(), GlyphPassRender);
    ASSERT_EQ(mProcessor->records.size(), 1u);
    // Taken before the next string clears the records.
    const int boldWidth = mProcessor->records[0].xMax - mProcessor->records[0].xMin;
    mRenderer->RenderString(WideString(u"l"), Sans(40.0f), mProcessor.Get(), GlyphPassRender);
    EXPECT_GT(boldWidth, mProcessor->records[0].xMax - mProcessor->records[0].xMin);
}

TEST_F(FreetypeText, OfTwoFontRenderersOneGoneTheOtherStillDraws)
{
    RCPtr<LFontRenderer> second = MakeRenderer();
    second = nullptr;
    EXPECT_TRUE(LFreetypeFontRenderer::IsFreetypeRunning());
    ASSERT_EQ(mRenderer->RenderString(WideString(u"ok"), Sans(12.0f), mProcessor.Get(), GlyphPassRender), 2);
    EXPECT_EQ(mProcessor->records.size(), 2u);
    mRenderer = nullptr;
    EXPECT_FALSE(LFreetypeFontRenderer::IsFreetypeRunning());
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 0);
}
} // namespace
