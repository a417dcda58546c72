/*
 * Measures text and feeds its glyphs to a glyph processor, using FreeType. RenderString walks the
 * text, asks the processor through LookupGlyph what it still lacks for a glyph, loads just that
 * and hands the completed record back. MeasureString is the same walk with the measuring flag,
 * after which the bounds are read from the glyph renderer. The renderers share one
 * FreetypeLibrary, which scans the fonts when created and opens faces on demand by catalogue id;
 * when the last holder lets go, it takes the catalogue with it.
 */
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontRenderer.h"

#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileInfo.h"
#include "Platform/Win32/Folders.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace QV
{
namespace
{
constexpr FT_UInt CachedFaces = 8;
constexpr FT_UInt CachedSizes = 16;
// 4 MiB. A face pushed out of the cache is opened again through RequestFace when next needed.
constexpr FT_ULong CacheBytes = 0x400000;
constexpr FT_UInt Dpi = 96;
// Below this size anti-aliased glyphs blur into grey; they are rasterised in black and white.
constexpr float SmallestGreySize = 8.0f;
constexpr int PointsPerInch = 72;
} // namespace

// FreeType's library and cache manager, and the catalogue its face requester reads: one for the
// process while any font renderer holds it.
class FreetypeLibrary : public LRefCountedObject
{
public:
    // Current() is a plain pointer that holds no reference; the destructor sets it back to null.
    // So the first Acquire after the last release builds a new library and scans the fonts again.
    static RCPtr<FreetypeLibrary> Acquire()
    {
        if (Current() == nullptr)
            return RCPtr<FreetypeLibrary>(new FreetypeLibrary);
        return RCPtr<FreetypeLibrary>(Current());
    }

    static FreetypeLibrary*& Current()
    {
        static FreetypeLibrary* current = nullptr;
        return current;
    }

    // Null when the font's size cannot be looked up.
    FT_Size LookupSize(const ConstRCPtr<LFont>& font)
    {
        // Without a manager, because FreeType did not start, every lookup ends here and the
        // renderer draws nothing.
        if (mManager == nullptr)
            return nullptr;
        FTC_ScalerRec scaler{};
        // The catalogue id travels as the value of the pointer, which points at nothing;
        // RequestFace casts it back.
        scaler.face_id = reinterpret_cast<FTC_FaceID>(static_cast<std::intptr_t>(LFontFileInfo::GetFileID(font)));
        scaler.width = 0;
        // With pixel at 0 the height is in 1/64 point and scaled by the resolution: size 10 gives
        // 640, or 13.33 pixels at 96 dpi. A width of 0 means the same as the height.
        scaler.height = static_cast<FT_UInt>(font->GetSize() * 64.0f);
        scaler.pixel = 0;
        scaler.x_res = Dpi;
        scaler.y_res = Dpi;
        FT_Size size = nullptr;
        if (FTC_Manager_LookupSize(mManager, &scaler, &size) != 0)
            return nullptr;
        // The size belongs to the cache manager: callers must not free it, nor keep it over later
        // lookups, which may push it out.
        return size;
    }

protected:
    ~FreetypeLibrary() override
    {
        // The manager goes first because its cached faces belong to the library.
        if (mManager != nullptr)
            FTC_Manager_Done(mManager);
        if (mLibrary != nullptr)
            FT_Done_FreeType(mLibrary);
        LFontFileInfo::ClearCatalogue();
        Current() = nullptr;
    }

private:
    FreetypeLibrary()
    {
        // Set before anything can fail, so a library that did not start is shared as well and is
        // not tried again for each renderer.
        Current() = this;
        LFontFileInfo::ScanSystemFonts();
        if (FT_Init_FreeType(&mLibrary) != 0)
        {
            // Leaves both pointers null, so the destructor skips them and LookupSize answers null.
            mLibrary = nullptr;
            return;
        }
        if (FTC_Manager_New(mLibrary, CachedFaces, CachedSizes, CacheBytes, &RequestFace, this, &mManager) != 0)
            mManager = nullptr;
    }

    // FreeType opens the file by the host's name of the catalogued path; always its first face.
    static FT_Error RequestFace(FTC_FaceID id, FT_Library library, FT_Pointer, FT_Face* face)
    {
        const WideString file = LFontFileInfo::GetFilePath(static_cast<int>(reinterpret_cast<std::intptr_t>(id)));
        return FT_New_Face(library, win32::HostName(file.GetBuffer()).c_str(), 0, face);
    }

    FT_Library mLibrary = nullptr;
    FTC_Manager mManager = nullptr;
};

LFontRenderer::LFontRenderer(const RCPtr<LGlyphProcessor>& glyphProcessor, const RCPtr<LGlyphProcessor>& glyphRenderer)
    : mGlyphProcessor(glyphProcessor), mGlyphRenderer(glyphRenderer)
{
}

RectF LFontRenderer::MeasureString(const WideString& text, const ConstRCPtr<LFont>& font)
{
    RenderString(text, font, mGlyphRenderer.Get(), GlyphPassMeasure);
    const GlyphBounds bounds = GetBounds();
    // Y grows downwards, so the smaller value is the upper edge. The box covers at least the
    // font's ascent and descent, and so a text of low letters or of no glyphs keeps the height of
    // a line.
    const float top = std::min(bounds.top, static_cast<float>(font->GetAscent()));
    const float bottom = std::max(bounds.bottom, static_cast<float>(font->GetDescent()));
    // The right bound is inclusive: from 0 to 9 is a width of 10.
    return RectF(bounds.left, top, bounds.right + 1 - bounds.left, bottom - top);
}

GlyphBounds LFontRenderer::GetBounds() const
{
    // Without a glyph renderer the bounds are empty; RenderString has then returned 0 without
    // drawing.
    return mGlyphRenderer ? mGlyphRenderer->GetBounds() : GlyphBounds{};
}

LFreetypeFontRenderer::LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& glyphProcessor,
                                             const RCPtr<LGlyphProcessor>& glyphRenderer)
    : LFontRenderer(glyphProcessor, glyphRenderer), mFreetype(FreetypeLibrary::Acquire())
{
}

LFreetypeFontRenderer::~LFreetypeFontRenderer() = default;

bool LFreetypeFontRenderer::IsFreetypeRunning()
{
    // Only looks; unlike Acquire it does not start the library.
    return FreetypeLibrary::Current() != nullptr;
}

HRESULT LFreetypeFontRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent,
                                              int& descent)
{
    FT_Size size = mFreetype->LookupSize(font);
    if (size == nullptr)
        return E_FAIL;
    // The metrics are in 1/64 pixel with y upwards; the results are whole pixels with y downwards.
    // An ascender of 832 becomes -13 and a descender of -192 becomes 3.
    ascent = -static_cast<int>(size->metrics.ascender >> 6);
    descent = -static_cast<int>(size->metrics.descender >> 6);
    const int byPoints = static_cast<int>(static_cast<float>(Dpi) * font->GetSize() / PointsPerInch);
    // The largest of three heights, so that lines do not overlap even if the font states a small
    // one. For size 10, byPoints is 96 * 10 / 72 = 13, while the ascent of -13 and descent of 3
    // above ask for 16.
    lineHeight = std::max({static_cast<int>(size->metrics.height >> 6), byPoints, descent - ascent});
    return S_OK;
}

namespace
{
// The box fields of a glyph record have 16 bits; a larger value is held at the limit instead of
// wrapping to the other sign.
std::int16_t BoxValue(FT_Pos value)
{
    return static_cast<std::int16_t>(std::clamp<FT_Pos>(value, std::numeric_limits<std::int16_t>::min(),
                                                        std::numeric_limits<std::int16_t>::max()));
}

// The slot's bitmap as 8-bit coverage: each set bit of a black-and-white bitmap becomes 255.
RCPtr<LGlyphPixels> CoverageOf(const FT_Bitmap& bitmap)
{
    const LONG width = static_cast<LONG>(bitmap.width);
    const LONG rows = static_cast<LONG>(bitmap.rows);
    const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
    {
        RCPtr<LGlyphPixels> pixels(new LGlyphPixels(width, rows, width));
        for (LONG y = 0; y < rows; ++y)
        {
            // Rows are pitch bytes apart, which may be more than the width needs. Within a row the
            // highest bit is the leftmost pixel: x = 10 is in byte 1 under the mask 0x80 >> 2 =
            // 0x20.
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * pitch;
            for (LONG x = 0; x < width; ++x)
                *pixels->GetPixelAddress(x, y) = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
        }
        return pixels;
    }
    // A glyph without ink, such as a space, has no buffer to read from.
    if (pitch == 0 || bitmap.buffer == nullptr)
        return RCPtr<LGlyphPixels>(new LGlyphPixels(width, rows, width));
    return RCPtr<LGlyphPixels>(new LGlyphPixels(width, rows, pitch, bitmap.buffer));
}
} // namespace

int LFreetypeFontRenderer::RenderString(const WideString& text, const ConstRCPtr<LFont>& font,
                                        LGlyphProcessor* processor, int passFlags)
{
    FT_Size size = mFreetype->LookupSize(font);
    // Leaves before BeginString, so the processor never sees a string begun without its EndString.
    if (size == nullptr || processor == nullptr)
        return 0;
    FT_Face face = size->face;
    const bool kerning = FT_HAS_KERNING(face);
    const FT_Render_Mode preferred = font->GetSize() >= SmallestGreySize ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
    const FT_Render_Mode other = preferred == FT_RENDER_MODE_NORMAL ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;

    processor->BeginString(font, passFlags);
    float penX = 0;
    float penY = 0;
    FT_UInt previous = 0;
    const int length = text.GetLength();
    const WCHAR* units = text.GetBuffer();
    for (int i = 0; i < length; ++i)
    {
        GlyphRecord record;
        record.charIndex = i;
        record.charCode = units[i];
        record.penX = penX;
        record.penY = penY;
        // A result of 0 means the processor has filled in the glyph index, the advance and the box
        // itself; FreeType is then not asked to load the glyph.
        const int need = processor->LookupGlyph(record);
        const FT_UInt index =
            need != 0 ? FT_Get_Char_Index(face, static_cast<FT_ULong>(units[i])) : static_cast<FT_UInt>(record.glyphIndex);
        // A character the font lacks is neither drawn nor given room. The previous index stays, so
        // its neighbours are kerned against each other.
        if (index == 0)
            continue;
        FT_Glyph glyph = nullptr;
        if (need != 0)
        {
            // FT_Get_Glyph takes a copy out of the face's slot. From here on every way out of the
            // round has to free it.
            if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 || FT_Get_Glyph(face->glyph, &glyph) != 0)
                continue;
            record.glyphIndex = static_cast<int>(index);
            // Both advances are packed into 32 bits in 1/64 pixel, x in the low half: 10 pixels
            // are 640, or 0x280.
            record.advance = (static_cast<std::uint32_t>(face->glyph->advance.x) & 0xFFFF) |
                             (static_cast<std::uint32_t>(face->glyph->advance.y) << 16);
        }
        if ((need & (GlyphNeedBox | GlyphNeedBitmap)) != 0)
        {
            // FreeType's y points up, the record's down, so the top edge is the negated yMax: 10
            // above the baseline is stored as -10.
            FT_BBox box;
            FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
            record.xMin = BoxValue(box.xMin);
            record.negYMax = BoxValue(-box.yMax);
            record.xMax = BoxValue(box.xMax);
            record.negYMin = BoxValue(-box.yMin);
        }
        if ((need & GlyphNeedBitmap) != 0)
        {
            // A glyph that cannot be rendered in the mode its size calls for is tried in the other
            // one, and skipped only if both fail.
            if (FT_Render_Glyph(face->glyph, preferred) != 0 && FT_Render_Glyph(face->glyph, other) != 0)
            {
                FT_Done_Glyph(glyph);
                continue;
            }
            record.bitmap = CoverageOf(face->glyph->bitmap);
        }
        if (kerning)
        {
            // Between two glyphs the kerning distance, in 1/64 pixel, moves the pen. The first
            // glyph has no neighbour; if it reaches left of the pen, say xMin = -2, the pen moves
            // 2 to the right so that it starts at 0.
            if (previous != 0)
            {
                FT_Vector delta{};
                if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
                    penX += static_cast<float>(delta.x) / 64.0f;
            }
            else if (record.xMin < 0)
                penX -= record.xMin;
            // The record was made before kerning, so it needs the moved pen before it is
            // processed.
            record.penX = penX;
        }
        processor->ProcessGlyph(record);
        // With nothing needed no glyph was copied, and there is nothing to free.
        if (need != 0)
            FT_Done_Glyph(glyph);
        // The low half is read as signed, so a leftward advance survives the packing: 0xFFC0 is
        // -64, one pixel back.
        penX += static_cast<float>(static_cast<std::int16_t>(record.advance & 0xFFFF)) / 64.0f;
        penY += static_cast<float>(record.advance >> 16) / 64.0f;
        previous = index;
    }
    processor->EndString();
    // Counts the characters of the text, also those skipped for want of a glyph.
    return length;
}
} // namespace QV
