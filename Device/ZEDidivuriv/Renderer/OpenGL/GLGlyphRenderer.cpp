/*
 * Caches glyph bitmaps per font in an alpha atlas, and draws or measures strings from it. A string
 * runs BeginString, then LookupGlyph and ProcessGlyph for each glyph, then EndString; the lookup
 * leaves its result in mLastGlyph, which ProcessGlyph relies on, so the two go in pairs. Glyphs
 * are copied into the atlas in memory first and reach the texture in a pass with the upload flag.
 * Textures of fonts dropped while no context is current gather in a list that the renderer shares
 * with its fonts.
 */
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLGlyphRenderer.h"

#include <algorithm>
#include <cstring>

namespace QV
{
namespace
{
// A dirty extent this small is no change.
constexpr float CleanExtent = 1.1920929e-07f;
// Every glyph keeps a one-pixel border of clear pixels, so that filtering never reaches a
// neighbour.
constexpr int GlyphBorder = 1;
} // namespace

// The font must not be null, as its size sets the first atlas height.
LGLGlyphRenderer::LCachedFont::LCachedFont(const ConstRCPtr<LFont>& fontValue, const RetiredTextures& retired)
    : font(fontValue), mRetired(retired)
{
    Reserve(0, static_cast<int>(font->GetSize()));
}

LGLGlyphRenderer::LCachedFont::~LCachedFont()
{
    // Evicted while measuring outside a pass: no context is current to delete the texture in, so
    // it waits for the next pass.
    if (name != NoName && mRetired && wglGetCurrentContext() == nullptr)
    {
        mRetired->push_back(name);
        name = NoName;
    }
    glyphs.RemoveAll();
    atlas = nullptr;
    font = nullptr;
}

// Makes room for a cell and leaves its corner in x and rowY; the caller advances x afterwards. A
// cell wider than the atlas or of negative size is refused before anything changes.
bool LGLGlyphRenderer::LCachedFont::Reserve(int width, int height)
{
    if (width > AtlasWidth || width < 0 || height < 0)
        return false;
    rowHeight = std::max(rowHeight, height);
    int needed = height;
    if (x + width >= AtlasWidth)
    {
        // rowHeight already counts the new cell, so the step down clears the tallest cell of the
        // row being left.
        rowY += rowHeight;
        needed += rowHeight;
        x = 0;
        // The new row starts with this cell.
        rowHeight = height;
    }
    if (!atlas)
        atlas = RCPtr<LGlyphPixels>(new LGlyphPixels(AtlasWidth, rowHeight, AtlasWidth));
    needed += rowY;
    const int atlasHeight = atlas->GetHeight();
    if (needed < atlasHeight)
        return true;
    int grown = LGLTexture::NextPowerOfTwo(needed);
    while (grown < needed)
        grown *= 2;
    RCPtr<LGlyphPixels> larger(new LGlyphPixels(AtlasWidth, grown, AtlasWidth));
    // The atlas width is fixed, so old rows keep their offsets and the positions stored in cached
    // glyphs stay valid.
    if (atlasHeight > 0)
        std::memcpy(larger->GetPixelAddress(0, 0), atlas->GetPixelAddress(0, 0),
                    static_cast<std::size_t>(AtlasWidth) * static_cast<std::size_t>(atlasHeight));
    atlas = larger;
    // A new height means the texture has to be defined again, so everything counts as dirty.
    dirtyX = 0;
    dirtyY = 0;
    dirtyWidth = AtlasWidth;
    dirtyHeight = static_cast<float>(grown);
    return true;
}

void LGLGlyphRenderer::LCachedFont::CopyIntoAtlas(const LGlyphPixels& bitmap, int ax, int ay)
{
    const LONG width = bitmap.GetWidth();
    const LONG height = bitmap.GetHeight();
    if (height <= 0)
        return;
    for (LONG row = 0; row < height; ++row)
    {
        std::uint8_t* target = atlas->GetPixelAddress(ax, ay + row);
        const std::uint8_t* source = bitmap.GetPixelAddress(0, row);
        // A row that would run over the right edge would spill into the next one, so it is
        // skipped.
        if (target == nullptr || source == nullptr || ax + width > AtlasWidth)
            continue;
        std::memcpy(target, source, static_cast<std::size_t>(width));
    }
    // Widens the dirty area to take in the cell with its border. After an upload the area is empty
    // at 0,0 and grows from there: a 10 by 12 glyph at 21,1 makes it 32 wide and 14 high.
    const float left = std::min(dirtyX, static_cast<float>(ax - GlyphBorder));
    const float top = std::min(dirtyY, static_cast<float>(ay - GlyphBorder));
    const float right = std::max(dirtyX + dirtyWidth, static_cast<float>(ax - GlyphBorder + width + 2 * GlyphBorder));
    const float bottom = std::max(dirtyY + dirtyHeight, static_cast<float>(ay - GlyphBorder + height + 2 * GlyphBorder));
    dirtyX = left;
    dirtyY = top;
    dirtyWidth = right - left;
    dirtyHeight = bottom - top;
}

// The dirty area only decides whether to upload; the atlas is sent whole. Clearing it makes
// further calls do nothing until a glyph is copied or the atlas grows.
void LGLGlyphRenderer::LCachedFont::UploadAtlas()
{
    if (dirtyWidth <= CleanExtent || dirtyHeight <= CleanExtent || !atlas)
        return;
    GLImage image;
    image.Attach(atlas->GetPixelAddress(0, 0), AtlasWidth, 1, AtlasWidth, atlas->GetHeight(), GL_ALPHA,
                 GL_UNSIGNED_BYTE);
    Define(image, GL_ALPHA, GLTextureNearest, 1.0f);
    dirtyX = 0;
    dirtyY = 0;
    dirtyWidth = 0;
    dirtyHeight = 0;
}

LGLGlyphRenderer::LGLGlyphRenderer()
    : mFontCache(new FontCache(FontCacheSize)), mRetired(std::make_shared<std::vector<GLuint>>())
{
}

LGLGlyphRenderer::~LGLGlyphRenderer() = default;

void LGLGlyphRenderer::ReleaseFonts()
{
    // Let go first, so that this reference does not keep a font alive past its cache.
    mCurrentFont = nullptr;
    mFontCache.reset(new FontCache(FontCacheSize));
    DeleteRetiredTextures();
}

// Without a current context the names stay listed for a later call. Names the current context does
// not know as textures are skipped, but leave the list too.
void LGLGlyphRenderer::DeleteRetiredTextures()
{
    if (mRetired->empty() || wglGetCurrentContext() == nullptr)
        return;
    for (GLuint name : *mRetired)
        if (glIsTexture(name))
            glDeleteTextures(1, &name);
    mRetired->clear();
    DrainGLErrors();
}

// Searches the entries without creating one; the result is empty when the font is not cached.
RCPtr<LGLGlyphRenderer::LCachedFont> LGLGlyphRenderer::FindCachedFont(const ConstRCPtr<LFont>& font)
{
    for (LONG i = 0; i < mFontCache->GetKeyCount(); ++i)
    {
        const auto& entry = mFontCache->GetEntry(i);
        if (entry.key == FontKey(font) && entry.object)
            return entry.object;
    }
    return RCPtr<LCachedFont>();
}

void LGLGlyphRenderer::BeginString(const ConstRCPtr<LFont>& font, int passFlags)
{
    mPassFlags = passFlags;
    mBounds = GlyphBounds{};
    RCPtr<LCachedFont>& slot = mFontCache->Get(font, false);
    if (!slot)
        slot = RCPtr<LCachedFont>(new LCachedFont(font, mRetired));
    // Holds its own reference, so the font outlives an eviction during the string. The upload
    // below sends glyphs that earlier passes copied without uploading.
    mCurrentFont = slot;
    if ((passFlags & GlyphPassUpload) != 0)
        mCurrentFont->UploadAtlas();
}

void LGLGlyphRenderer::EndString()
{
    mCurrentFont = nullptr;
}

// A miss clears mLastGlyph, whose zero charCode tells ProcessGlyph to store a new glyph, and asks
// the caller to fill the record. A hit fills the record from the cache and returns 0; so does a
// call outside a string, but with the record untouched.
int LGLGlyphRenderer::LookupGlyph(GlyphRecord& record)
{
    if (!mCurrentFont)
        return 0;
    const SCachedGlyph* found = mCurrentFont->glyphs.Find(record.charCode, nullptr);
    mLastGlyph = found != nullptr ? *found : SCachedGlyph{};
    if (found == nullptr)
        return GlyphNeedAll;
    record.xMin = found->xMin;
    record.negYMax = found->negYMax;
    record.xMax = found->xMax;
    record.negYMin = found->negYMin;
    record.advance = found->advance;
    record.glyphIndex = found->glyphIndex;
    return 0;
}

void LGLGlyphRenderer::ProcessGlyph(GlyphRecord& record)
{
    if (!mCurrentFont)
        return;
    LCachedFont& font = *mCurrentFont;
    bool placed = true;
    if (mLastGlyph.charCode == 0)
    {
        mLastGlyph.charCode = record.charCode;
        mLastGlyph.glyphIndex = record.glyphIndex;
        mLastGlyph.xMin = record.xMin;
        mLastGlyph.negYMax = record.negYMax;
        mLastGlyph.xMax = record.xMax;
        mLastGlyph.negYMin = record.negYMin;
        mLastGlyph.advance = record.advance;
        const int width = record.bitmap ? record.bitmap->GetWidth() : 0;
        const int height = record.bitmap ? record.bitmap->GetHeight() : 0;
        // The cell includes the border on both sides: a 10 by 12 bitmap takes 12 by 14. A glyph
        // without a bitmap still gets a 2 by 2 cell and is cached for its metrics. One that does
        // not fit is neither cached nor drawn, yet still counts in the bounds.
        placed = font.Reserve(width + 2 * GlyphBorder, height + 2 * GlyphBorder);
        if (placed)
        {
            mLastGlyph.atlasX = font.x + GlyphBorder;
            mLastGlyph.atlasY = font.rowY + GlyphBorder;
            if (record.bitmap)
                font.CopyIntoAtlas(*record.bitmap, mLastGlyph.atlasX, mLastGlyph.atlasY);
            font.x += width + 2 * GlyphBorder;
            if ((mPassFlags & GlyphPassUpload) != 0)
                font.UploadAtlas();
            font.glyphs.Insert(mLastGlyph);
        }
    }
    if ((mPassFlags & (GlyphPassBounds | GlyphPassDraw)) == 0)
        return;
    const SCachedGlyph& glyph = mLastGlyph;
    const float ascent = static_cast<float>(font.font->GetAscent());
    if ((mPassFlags & GlyphPassDraw) != 0 && placed)
    {
        // Source and destination have the same size, so one texel lands on one pixel.
        const GLBox source{static_cast<float>(glyph.atlasX), static_cast<float>(glyph.atlasY),
                           static_cast<float>(glyph.atlasX + glyph.xMax - glyph.xMin),
                           static_cast<float>(glyph.atlasY + glyph.negYMin - glyph.negYMax)};
        const GLBox destination{record.penX + glyph.xMin, glyph.negYMax - (ascent + record.penY),
                                record.penX + glyph.xMax, glyph.negYMin - (ascent + record.penY)};
        font.DrawQuad(source, destination);
    }
    if ((mPassFlags & GlyphPassBounds) != 0)
    {
        // The low 16 bits hold the advance in signed 64ths of a pixel, and the shift drops the
        // fraction: 703 gives 10. The right bound follows this advance, not the glyph's ink.
        const float advance = static_cast<float>(static_cast<std::int16_t>(glyph.advance & 0xFFFF) >> 6);
        mBounds.left = std::min(mBounds.left, record.penX);
        mBounds.top = std::min(mBounds.top, glyph.negYMax + record.penY);
        mBounds.right = std::max(mBounds.right, record.penX + advance);
        mBounds.bottom = std::max(mBounds.bottom, glyph.negYMin + record.penY);
    }
}

// Still readable after EndString; the next BeginString resets it.
GlyphBounds LGLGlyphRenderer::GetBounds() const
{
    return mBounds;
}
} // namespace QV
