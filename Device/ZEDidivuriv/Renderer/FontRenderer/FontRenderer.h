// Text on the OpenGL path: the font renderer finds a font's file through the system font
// catalogue, opens it with FreeType at 96 dpi, lays a string out glyph by glyph with kerning and
// hands every glyph to a glyph processor, which draws it or measures it. FreeType's library and
// cache manager are one process-wide object shared by every font renderer alive and gone with the
// last; the user-interface thread uses them, without a lock.
#pragma once

#include "Device/ZEDidivuriv/Renderer/FontRenderer/GlyphProcessor.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Geometry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class FreetypeLibrary;

class LFontRenderer : public virtual LRefCountedObject
{
public:
    // The glyph renderer keeps the bounds MeasureString reads; usually the processor itself.
    LFontRenderer(const RCPtr<LGlyphProcessor>& glyphProcessor, const RCPtr<LGlyphProcessor>& glyphRenderer);

    // Relative to the start of the baseline: x from the left bound, y at the font's ascent or
    // above, one pixel wider than the bounds, down to the font's descent or below.
    virtual RectF MeasureString(const WideString& text, const ConstRCPtr<LFont>& font);
    // E_FAIL, with the outputs untouched, when the font's size cannot be looked up.
    virtual HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) = 0;
    // The number of characters handled; 0 when the font's size cannot be looked up.
    virtual int RenderString(const WideString& text, const ConstRCPtr<LFont>& font, LGlyphProcessor* processor,
                             int passFlags) = 0;
    // The glyph renderer's bounds; all 0 without one.
    GlyphBounds GetBounds() const;

    const RCPtr<LGlyphProcessor>& GetGlyphProcessor() const { return mGlyphProcessor; }

protected:
    ~LFontRenderer() override = default;

    RCPtr<LGlyphProcessor> mGlyphProcessor;
    RCPtr<LGlyphProcessor> mGlyphRenderer;
};

class LFreetypeFontRenderer : public LFontRenderer
{
public:
    // The first font renderer of the process starts FreeType and scans the system fonts; later
    // ones share both.
    LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& glyphProcessor, const RCPtr<LGlyphProcessor>& glyphRenderer);

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int& lineHeight, int& ascent, int& descent) override;
    int RenderString(const WideString& text, const ConstRCPtr<LFont>& font, LGlyphProcessor* processor,
                     int passFlags) override;

    // Whether FreeType is running for some font renderer of the process.
    static bool IsFreetypeRunning();

protected:
    ~LFreetypeFontRenderer() override;

private:
    RCPtr<FreetypeLibrary> mFreetype;
};
} // namespace QV
