// The GDI+ renderer's fonts: one GDI+ font, with its pixel metrics, per family, size, style and
// unit asked for, kept sorted for binary search until the renderer goes. A family GDI+ cannot
// create gets an entry without font and with zero metrics, so text in it draws nothing.
#pragma once

#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiplusHolder.h"

#include <vector>

namespace QV
{
struct LFontEntry
{
    WideString familyName;
    // The font's size times the scale asked for.
    float size = 0;
    int style = 0;
    // UnitPixel or UnitPoint.
    int unit = 0;
    FontFamilyHolder family;
    FontHolder font;
    int lineHeight = 0;
    // Upward from the baseline: zero or negative.
    int ascent = 0;
    int descent = 0;
};

class LGDIFontCache
{
public:
    // The entry of the font at the unit and scale, built at the first request.
    const LFontEntry& GetFontEntry(const ConstRCPtr<LFont>& font, int unit, float scale);
    ULONG GetCount() const { return static_cast<ULONG>(mEntries.size()); }
    const LFontEntry& GetAt(ULONG index) const { return mEntries[index]; }

private:
    // Order: size, style, unit, family name by code units.
    static bool IsLess(const LFontEntry& entry, float size, int style, int unit, const WideString& family);
    static LFontEntry Build(const WideString& family, float size, int style, int unit);

    std::vector<LFontEntry> mEntries;
};
} // namespace QV
