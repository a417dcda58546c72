// Glyphs handed one at a time from the font renderer, which lays a string out, to a processor,
// which caches, draws and measures them. Both run on the user-interface thread; not locked.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"

#include <cstdint>

namespace QV
{
// 8-bit coverage images of glyphs.
using LGlyphPixels = LPixelBuffer<std::uint8_t>;

// What the layout asks of a processor for a character: load the glyph, measure its box, render it.
enum GlyphNeed : int
{
    GlyphNeedLoad = 1,
    GlyphNeedBox = 2,
    GlyphNeedBitmap = 4,
    GlyphNeedAll = 7,
};

// What a pass does with the glyphs.
enum GlyphPass : int
{
    GlyphPassBase = 1,
    GlyphPassBounds = 2,
    GlyphPassUpload = 4,
    GlyphPassDraw = 8,
    GlyphPassMeasure = GlyphPassBase | GlyphPassBounds,
    GlyphPassRender = GlyphPassBase | GlyphPassBounds | GlyphPassUpload | GlyphPassDraw,
};

// One character's glyph, reused along a string. The box is in pixels relative to the pen, y
// downward; 16 bits hold the glyphs of the largest sizes a skin asks for.
struct GlyphRecord
{
    int charIndex = 0;
    int charCode = 0;
    float penX = 0;
    float penY = 0;
    std::int16_t xMin = 0;
    std::int16_t negYMax = 0;
    std::int16_t xMax = 0;
    std::int16_t negYMin = 0;
    // 1/64 pixel: x in the low 16 bits (signed), y in the high 16 bits.
    std::uint32_t advance = 0;
    int glyphIndex = 0;
    RCPtr<LGlyphPixels> bitmap;
};

struct GlyphBounds
{
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class LGlyphProcessor : public virtual LRefCountedObject
{
public:
    virtual void BeginString(const ConstRCPtr<LFont>& font, int passFlags) = 0;
    virtual void EndString() = 0;
    // The GlyphNeed bits the processor lacks; 0 when it has filled the record from its cache.
    virtual int LookupGlyph(GlyphRecord& record) = 0;
    virtual void ProcessGlyph(GlyphRecord& record) = 0;
    // The box of the string processed since BeginString.
    virtual GlyphBounds GetBounds() const = 0;
};
} // namespace QV
