/*
 * Looks up GDI+ fonts in one sorted vector and builds them on a miss. GetFontEntry searches with
 * IsLess, checks all four keys for equality and otherwise inserts the result of Build at the place
 * found, which keeps the order the next search relies on. The returned reference points into the
 * vector, so a later miss may leave it stale.
 */
#include "Device/ZEDidivuriv/Renderer/Gdi/GdiFontCache.h"

#include <algorithm>
#include <cmath>

namespace QV
{
namespace
{
// Half away from zero, in single precision.
int RoundMetric(float value)
{
    return static_cast<int>(value >= 0 ? std::trunc(value + 0.5f) : std::trunc(value - 0.5f));
}
} // namespace

bool LGDIFontCache::IsLess(const LFontEntry& entry, float size, int style, int unit, const WideString& family)
{
    if (entry.size != size)
        return entry.size < size;
    if (entry.style != style)
        return entry.style < style;
    if (entry.unit != unit)
        return entry.unit < unit;
    return entry.familyName < family;
}

const LFontEntry& LGDIFontCache::GetFontEntry(const ConstRCPtr<LFont>& font, int unit, float scale)
{
    THROW_IF_NULL(font, "GetFontEntry needs a font");
    const WideString& family = font->GetFamily();
    const float size = scale * font->GetSize();
    const int style = font->GetStyle();
    auto at = std::partition_point(mEntries.begin(), mEntries.end(), [&](const LFontEntry& entry) {
        return IsLess(entry, size, style, unit, family);
    });
    if (at != mEntries.end() && at->size == size && at->style == style && at->unit == unit && at->familyName == family)
        return *at;
    // Grows by half; the + 1 matters at capacities 0 and 1, where half is 0.
    if (mEntries.size() == mEntries.capacity())
        mEntries.reserve(std::max(mEntries.size() + 1, mEntries.capacity() + mEntries.capacity() / 2));
    // Reserving may have moved the entries and made the iterator invalid, so the place is searched
    // again.
    at = std::partition_point(mEntries.begin(), mEntries.end(), [&](const LFontEntry& entry) {
        return IsLess(entry, size, style, unit, family);
    });
    return *mEntries.insert(at, Build(family, size, style, unit));
}

LFontEntry LGDIFontCache::Build(const WideString& family, float size, int style, int unit)
{
    LFontEntry entry;
    entry.familyName = family;
    entry.size = size;
    entry.style = style;
    entry.unit = unit;
    // The entry without font is stored too, so a family that failed is not tried again.
    if (entry.family.Check(GdipCreateFontFamilyFromName(family.GetBuffer(), nullptr, entry.family.Out())) != Ok)
        return entry;
    entry.font.Check(GdipCreateFont(entry.family.Get(), size, style, static_cast<GpUnit>(unit), entry.font.Out()));
    UINT16 em = 0, cellAscent = 0, cellDescent = 0;
    REAL fontSize = 0, height = 0;
    if (!entry.font || entry.family.Check(GdipGetEmHeight(entry.family.Get(), style, &em)) != Ok ||
        entry.family.Check(GdipGetCellAscent(entry.family.Get(), style, &cellAscent)) != Ok ||
        entry.family.Check(GdipGetCellDescent(entry.family.Get(), style, &cellDescent)) != Ok ||
        entry.font.Check(GdipGetFontSize(entry.font.Get(), &fontSize)) != Ok ||
        entry.font.Check(GdipGetFontHeightGivenDPI(entry.font.Get(), 72, &height)) != Ok || em == 0)
        return entry;
    entry.lineHeight = RoundMetric(height * 96.0f / 72.0f + 0.499f);
    // The 0.499 makes the rounding go almost always outward: an ascent of 0.95 em at size 9 is
    // -11.4, then -11.899, and rounds to -12.
    entry.ascent = RoundMetric(cellAscent * 96.0f * -fontSize / (em * 72.0f) - 0.499f);
    entry.descent = RoundMetric(cellDescent * 96.0f * fontSize / (em * 72.0f) + 0.499f);
    return entry;
}
} // namespace QV
