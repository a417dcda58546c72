// The glyph processor of the OpenGL path: per font one alpha atlas, 512 pixels wide, into which
// each glyph is copied once and from which glyphs are drawn as textured quads; it also bounds the
// strings it processes, for measuring. Shared by the font renderer and the OpenGL renderer of a
// window; user-interface thread only, not locked.
#pragma once

#include "Device/ZEDidivuriv/Renderer/FontRenderer/GlyphProcessor.h"
#include "Device/ZEDidivuriv/Renderer/OpenGL/GLResources.h"
#include "Device/ZEDidivuriv/Utilities/Storage/HashedList.h"
#include "Device/ZEDidivuriv/Utilities/Storage/PurgableObjectCache.h"

#include <memory>
#include <vector>

namespace QV
{
// One glyph of a cached font; a charCode of 0 marks one that was not found.
struct SCachedGlyph
{
    int charCode = 0;
    int glyphIndex = 0;
    std::int16_t xMin = 0;
    std::int16_t negYMax = 0;
    std::int16_t xMax = 0;
    std::int16_t negYMin = 0;
    std::uint32_t advance = 0;
    // Position of the glyph's image in the atlas.
    int atlasX = 0;
    int atlasY = 0;

    static int GetUniqueID(const SCachedGlyph& glyph) { return glyph.charCode; }
};

class LGLGlyphRenderer : public LGlyphProcessor
{
public:
    static constexpr int AtlasWidth = 512;
    static constexpr LONG FontCacheSize = 16;

    // Names of atlas textures whose fonts went while no context was current.
    using RetiredTextures = std::shared_ptr<std::vector<GLuint>>;

    // One font's atlas and glyph table.
    class LCachedFont : public LGLTexture
    {
    public:
        // A texture that cannot be deleted at destruction is added to retired.
        LCachedFont(const ConstRCPtr<LFont>& fontValue, const RetiredTextures& retired);

        // Room for a width x height cell at (x, rowY), on a new row when the current one is full;
        // the atlas grows to a power of two to hold it. False for a cell wider than the atlas.
        bool Reserve(int width, int height);
        void CopyIntoAtlas(const LGlyphPixels& bitmap, int ax, int ay);
        // Redefines the texture from the atlas when it changed since the last upload.
        void UploadAtlas();

        static ULONG GlyphBucket(const int& charCode) { return static_cast<ULONG>(charCode) & 0xFF; }

        ConstRCPtr<LFont> font;
        int x = 0;
        int rowY = 0;
        int rowHeight = 0;
        RCPtr<LGlyphPixels> atlas;
        float dirtyX = 0;
        float dirtyY = 0;
        float dirtyWidth = 0;
        float dirtyHeight = 0;
        HashedList<SCachedGlyph, int, &SCachedGlyph::GetUniqueID, 8, &LCachedFont::GlyphBucket> glyphs;

    protected:
        ~LCachedFont() override;

    private:
        RetiredTextures mRetired;
    };

    LGLGlyphRenderer();

    void BeginString(const ConstRCPtr<LFont>& font, int passFlags) override;
    void EndString() override;
    int LookupGlyph(GlyphRecord& record) override;
    void ProcessGlyph(GlyphRecord& record) override;
    GlyphBounds GetBounds() const override;

    // Deletes every atlas texture; the owner runs it with the textures' context current.
    void ReleaseFonts();
    // Deletes the textures of fonts that went while no context was current; the owner runs it
    // once their context is current again.
    void DeleteRetiredTextures();
    // The cached font of a font, null when it is not cached.
    RCPtr<LCachedFont> FindCachedFont(const ConstRCPtr<LFont>& font);

    static int FontKey(const ConstRCPtr<LFont>& font) { return LFont::GetUniqueID(font); }
    static ULONG FontBucket(const int& key) { return GetBits<8, 4, int>(key); }

protected:
    ~LGLGlyphRenderer() override;

private:
    using FontCache =
        PurgableObjectCache<LCachedFont, ConstRCPtr<LFont>, int, &LGLGlyphRenderer::FontKey, 8, &LGLGlyphRenderer::FontBucket>;

    std::unique_ptr<FontCache> mFontCache;
    RetiredTextures mRetired;
    RCPtr<LCachedFont> mCurrentFont;
    SCachedGlyph mLastGlyph;
    GlyphBounds mBounds;
    int mPassFlags = 0;
};
} // namespace QV
