// Font families, fonts, drawing and measuring text. A family is found through fontconfig and
// must be installed under the name asked for; its faces are read with FreeType and drawn by Cairo.
// Cell metrics are those of the face's OS/2 table (Windows ascent and descent); the line spacing
// is the larger of their sum and the horizontal header's ascender, descender and line gap. Text is
// laid out on one line per line feed with the glyphs' unhinted advances, without kerning.
#include "Platform/Gdiplus/GdiplusInternal.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <mutex>
#include <tuple>

using namespace gdiplus;

// Named rather than file-local: the font objects below hold them.
namespace gdiplus
{
// Held in the face's design units, which GdipGetEmHeight and its siblings return unchanged;
// GpFont::Scale turns them into pixels. FindFace returns no face whose em is 0, so dividing by it
// is defined.
struct FaceMetrics
{
    UINT16 em = 0;
    UINT16 ascent = 0;
    UINT16 descent = 0;
    UINT16 lineSpacing = 0;
    // Positive is above the baseline, as in FreeType, so an underline below it has a negative
    // position and GdipDrawString subtracts the value.
    double underlinePosition = 0;
    double underlineThickness = 0;
};

// Tells where a face can be opened again: GdipCreateFont opens its own FT_Face from the path, and
// index picks the face in a file that holds several.
struct FaceFile
{
    std::string path;
    int index = 0;
    FaceMetrics metrics;
};
} // namespace gdiplus

namespace
{
// FreeType needs faces of one library to be opened and closed one at a time, so FT_New_Face and
// FT_Done_Face run under this lock. It is not recursive: do not call FindFace, or drop the last
// reference to a font's Cairo face, while holding it.
std::mutex gFontLock;
// Guarded by gFontLock: the FreeType instance, made at first use and kept for the process, and the
// faces already looked up by (family, style).
FT_Library gLibrary = nullptr;
// An empty optional records a failed lookup, so a name that was not found is not searched for
// again, even if the family is installed later.
std::map<std::tuple<std::u16string, int>, std::optional<FaceFile>> gFaces;

// Joins surrogate pairs, then writes one to four bytes by the size of the code point. D83D DE00
// becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and comes out as F0 9F 98 80.
std::string ToUtf8(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        // text[i + 1] is read only after the bounds test, and ++i swallows the low half so that
        // the loop does not encode it a second time.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

bool SameFamily(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, and a byte of a
               // multi-byte character can be negative in a plain char, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The caller holds gFontLock and has made gLibrary. Fails for a file that cannot be opened and for
// a face without an OS/2 table, a horizontal header or an em size, such as a pure bitmap font; the
// metrics are then left at zero.
bool ReadMetricsLocked(FaceFile& face)
{
    FT_Face ft = nullptr;
    if (FT_New_Face(gLibrary, face.path.c_str(), face.index, &ft) != 0)
        return false;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA));
    const bool usable = os2 != nullptr && hhea != nullptr && ft->units_per_EM > 0;
    if (usable)
    {
        FaceMetrics& m = face.metrics;
        m.em = ft->units_per_EM;
        m.ascent = os2->usWinAscent;
        m.descent = os2->usWinDescent;
        // The header's Descender is negative below the baseline, so subtracting it adds its depth.
        // With 1854, -434 and a gap of 67 the sum is 2355, which wins over Windows metrics of 1854
        // + 434 = 2288.
        const long header = static_cast<long>(hhea->Ascender) - hhea->Descender + hhea->Line_Gap;
        // Two 16-bit metrics can add up to more than a UINT16 holds, so the sum is formed in a
        // wider type and clamped before the cast.
        m.lineSpacing = static_cast<UINT16>(std::clamp<long>(std::max<long>(m.ascent + m.descent, header), 0, 65535));
        m.underlinePosition = ft->underline_position;
        m.underlineThickness = ft->underline_thickness;
    }
    // Both tables belong to the face and go with it, so their values had to be copied before this
    // call.
    FT_Done_Face(ft);
    return usable;
}

// The face of an installed family for a style, or none when fontconfig has no family of that name.
std::optional<FaceFile> FindFace(const std::u16string& family, int style)
{
    // Held for the whole search, so two threads asking for the same new face do not both load the
    // configuration.
    std::lock_guard hold(gFontLock);
    // Underline and strikeout are left out of the key because GdipDrawString draws them as
    // rectangles; an underlined bold font shares the bold face's entry.
    const auto key = std::make_tuple(family, style & (FontStyleBold | FontStyleItalic));
    if (auto found = gFaces.find(key); found != gFaces.end())
        return found->second;
    // A configuration of its own, destroyed after use: the library's shared one is never freed.
    FcConfig* config = FcInitLoadConfigAndFonts();
    // A failed start leaves the pointer null, so a later lookup that is not answered from the
    // cache tries again.
    if (gLibrary == nullptr && FT_Init_FreeType(&gLibrary) != 0)
        gLibrary = nullptr;
    std::optional<FaceFile> result;
    const std::string name = ToUtf8(family);
    FcPattern* pattern = config != nullptr && gLibrary != nullptr && !name.empty() ? FcPatternCreate() : nullptr;
    if (pattern != nullptr)
    {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, (style & FontStyleBold) != 0 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, (style & FontStyleItalic) != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        // FcFontMatch expects a pattern that has been through both substitutions, the
        // configuration's rules first and then the defaults for whatever is still unset.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult matched = FcResultNoMatch;
        FcPattern* font = FcFontMatch(config, pattern, &matched);
        bool installed = false;
        FcChar8* value = nullptr;
        // FcFontMatch returns the nearest font even when the family is not installed. A font can
        // carry several family names, for instance one per language, so each is compared before
        // the match is accepted.
        for (int i = 0; font != nullptr && FcPatternGetString(font, FC_FAMILY, i, &value) == FcResultMatch; ++i)
            installed = installed || SameFamily(reinterpret_cast<const char*>(value), name);
        FcChar8* file = nullptr;
        int index = 0;
        // The string stays owned by the font pattern, so FaceFile takes its copy before the
        // pattern is destroyed below.
        if (installed && FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch)
        {
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            FaceFile face{reinterpret_cast<const char*>(file), index, {}};
            if (ReadMetricsLocked(face))
                result = face;
        }
        if (font != nullptr)
            FcPatternDestroy(font);
        FcPatternDestroy(pattern);
    }
    if (config != nullptr)
        FcConfigDestroy(config);
    gFaces.emplace(key, result);
    return result;
}

// Cairo identifies user data by the address of its key, so the content does not matter but the
// object must outlive every font face.
const cairo_user_data_key_t FaceKey{};

// Cairo calls this when the last reference to a font face goes. It takes gFontLock itself, so a
// thread that already holds the lock would block on itself here.
void DoneFace(void* face)
{
    std::lock_guard hold(gFontLock);
    FT_Done_Face(static_cast<FT_Face>(face));
}
} // namespace

struct GpFontFamily
{
    // Later calls search by this name again, because each style of a family may have a face and
    // metrics of its own.
    std::u16string name;
    FaceFile regular;
};

// Owns one reference to each Cairo object and copies the metrics, so a font stays usable after its
// family has been deleted.
struct GpFont
{
    std::u16string family;
    REAL size = 0;
    INT style = 0;
    GpUnit unit = UnitPoint;
    FaceMetrics metrics;
    cairo_font_face_t* face = nullptr;
    cairo_scaled_font_t* scaled = nullptr;

    // Gives back only the font's own references. The FT_Face is closed by DoneFace once Cairo
    // holds none either, which can be later, since Cairo may keep unused scaled fonts in a cache.
    ~GpFont()
    {
        if (scaled != nullptr)
            cairo_scaled_font_destroy(scaled);
        if (face != nullptr)
            cairo_font_face_destroy(face);
    }
    // Points are turned into pixels at a fixed 96 per inch: 12 points give 16 pixels.
    // GdipGetFontHeightGivenDPI is the call that takes another resolution.
    double PixelSize() const { return unit == UnitPoint ? size * 96.0 / 72.0 : size; }
    // Pixels per design unit: a 16 pixel font with an em of 2048 gives 0.0078125, so an ascent of
    // 1854 is about 14.5 pixels.
    double Scale() const { return PixelSize() / metrics.em; }
};

struct GpFontCollection
{
};

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family)
{
    if (name == nullptr || family == nullptr)
        return InvalidParameter;
    // The pointer turns into a string here, which reads up to the terminating null, so the null
    // check has to come first.
    const std::optional<FaceFile> face = FindFace(name, FontStyleRegular);
    if (!face)
        return FontFamilyNotFound;
    *family = new GpFontFamily{name, *face};
    ++gLiveObjects;
    return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* family)
{
    if (family == nullptr)
        return InvalidParameter;
    delete family;
    --gLiveObjects;
    return Ok;
}

namespace
{
// Shared by the four metric getters, which differ only in the member they pass. The style's own
// face is looked up, so a bold ascent may differ from the regular one; out stays untouched on
// failure.
GpStatus StyledMetric(const GpFontFamily* family, INT style, UINT16* out, UINT16 FaceMetrics::*field)
{
    if (family == nullptr || out == nullptr)
        return InvalidParameter;
    const std::optional<FaceFile> face = FindFace(family->name, style);
    if (!face)
        return FontStyleNotFound;
    *out = face->metrics.*field;
    return Ok;
}
} // namespace

GpStatus GdipGetEmHeight(const GpFontFamily* family, INT style, UINT16* height)
{
    return StyledMetric(family, style, height, &FaceMetrics::em);
}

GpStatus GdipGetCellAscent(const GpFontFamily* family, INT style, UINT16* ascent)
{
    return StyledMetric(family, style, ascent, &FaceMetrics::ascent);
}

GpStatus GdipGetCellDescent(const GpFontFamily* family, INT style, UINT16* descent)
{
    return StyledMetric(family, style, descent, &FaceMetrics::descent);
}

GpStatus GdipGetLineSpacing(const GpFontFamily* family, INT style, UINT16* spacing)
{
    return StyledMetric(family, style, spacing, &FaceMetrics::lineSpacing);
}

GpStatus GdipCreateFont(const GpFontFamily* family, REAL size, INT style, GpUnit unit, GpFont** font)
{
    // Written as !(size > 0) rather than size <= 0 so that a NaN is refused too.
    if (family == nullptr || font == nullptr || !(size > 0) || (unit != UnitPixel && unit != UnitPoint))
        return InvalidParameter;
    // FindFace takes gFontLock itself and so has to finish before the block below locks it.
    const std::optional<FaceFile> face = FindFace(family->name, style);
    if (!face)
        return FontStyleNotFound;
    FT_Face ft = nullptr;
    {
        std::lock_guard hold(gFontLock);
        if (FT_New_Face(gLibrary, face->path.c_str(), face->index, &ft) != 0)
            return GenericError;
    }
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_ft_face(ft, 0);
    // Cairo does not own an FT_Face handed to it, so its closing is tied to the font face through
    // user data. If that fails DoneFace will not be called by Cairo, and both are released by
    // hand, the Cairo face first because it refers to the other.
    if (cairo_font_face_set_user_data(cairoFace, &FaceKey, ft, &DoneFace) != CAIRO_STATUS_SUCCESS)
    {
        cairo_font_face_destroy(cairoFace);
        DoneFace(ft);
        return OutOfMemory;
    }
    auto* created = new GpFont;
    created->family = family->name;
    created->size = size;
    created->style = style;
    created->unit = unit;
    created->metrics = face->metrics;
    created->face = cairoFace;
    cairo_matrix_t fontMatrix;
    // The font matrix carries the whole size and the second matrix stays the identity, so the
    // advances LayOut reads come out in pixels.
    cairo_matrix_init_scale(&fontMatrix, created->PixelSize(), created->PixelSize());
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    // With hinting off for shapes and metrics, advances are not rounded to whole pixels and text
    // width grows in proportion to the size.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    created->scaled = cairo_scaled_font_create(cairoFace, &fontMatrix, &identity, options);
    cairo_font_options_destroy(options);
    ++gLiveObjects;
    *font = created;
    return Ok;
}

GpStatus GdipDeleteFont(GpFont* font)
{
    if (font == nullptr)
        return InvalidParameter;
    delete font;
    --gLiveObjects;
    return Ok;
}

GpStatus GdipGetFontSize(GpFont* font, REAL* size)
{
    if (font == nullptr || size == nullptr)
        return InvalidParameter;
    *size = font->size;
    return Ok;
}

// A 12 point font at 144 dpi is 24 pixels, and with a line spacing of 2355 on an em of 2048 its
// height is about 27.6. For a pixel font dpi has no effect.
GpStatus GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height)
{
    if (font == nullptr || height == nullptr)
        return InvalidParameter;
    // A point is 1/72 inch; a pixel font keeps its size at any resolution.
    const double size = font->unit == UnitPoint ? font->size * dpi / 72.0 : font->size;
    *height = static_cast<REAL>(font->metrics.lineSpacing * size / font->metrics.em);
    return Ok;
}

GpStatus GdipCreateStringFormat(INT flags, LANGID language, GpStringFormat** format)
{
    if (format == nullptr)
        return InvalidParameter;
    *format = new GpStringFormat;
    (*format)->flags = flags;
    return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format)
{
    if (format == nullptr)
        return InvalidParameter;
    delete format;
    return Ok;
}

GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags)
{
    if (format == nullptr)
        return InvalidParameter;
    format->flags = flags;
    return Ok;
}

GpStatus GdipSetStringFormatTrimming(GpStringFormat* format, StringTrimming trimming)
{
    if (format == nullptr)
        return InvalidParameter;
    format->trimming = trimming;
    return Ok;
}

GpStatus GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT count, const CharacterRange* ranges)
{
    if (format == nullptr || count < 0 || count > 32 || (count > 0 && ranges == nullptr))
        return InvalidParameter;
    // Copies the ranges, so the caller's array need not outlive the call. A count of 0 clears
    // them, and the pointer may then be null.
    format->ranges.assign(ranges, ranges + count);
    return Ok;
}

namespace
{
// Where each code unit of a text stands: its line and the pen position before it.
struct Layout
{
    // Has fewer entries than the text when it holds line feeds or surrogate pairs, so it cannot be
    // indexed by code unit as line and x can.
    std::vector<cairo_glyph_t> glyphs;
    std::vector<int> line;
    std::vector<double> x;
    double lineHeight = 0;
    double ascent = 0;
};

// Works in two passes: glyph indices are read from the locked FreeType face, then Cairo measures
// each glyph after the unlock. Positions are relative to the top left of the text; the caller adds
// its rectangle.
Layout LayOut(const GpFont& font, const std::u16string& text)
{
    Layout layout;
    layout.lineHeight = font.metrics.lineSpacing * font.Scale();
    layout.ascent = font.metrics.ascent * font.Scale();
    layout.line.resize(text.size() + 1);
    layout.x.resize(text.size() + 1);
    std::vector<unsigned long> indices(text.size(), 0);
    // If the face cannot be locked the indices stay 0, which is the face's missing glyph, the same
    // as for a character it does not map.
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(font.scaled))
    {
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            char32_t c = text[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            else if (c >= 0xDC00 && c < 0xE000)
                continue;
            indices[i] = FT_Get_Char_Index(ft, c);
        }
        cairo_ft_scaled_font_unlock_face(font.scaled);
    }
    int line = 0;
    double x = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Recorded before the unit is examined, so a line feed belongs to the line it ends and its
        // x is that line's full width.
        layout.line[i] = line;
        layout.x[i] = x;
        if (text[i] == u'\n')
        {
            ++line;
            x = 0;
            continue;
        }
        // The high half already added the whole advance. The low half gets no glyph, and its x is
        // the right edge of the character, so it measures as zero wide.
        if (text[i] >= 0xDC00 && text[i] < 0xE000)
            continue;
        // Cairo places a glyph by its baseline, not its top: with a line height of 20 and an
        // ascent of 15, the second line sits at y = 35.
        cairo_glyph_t glyph{indices[i], x, line * layout.lineHeight + layout.ascent};
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(font.scaled, &glyph, 1, &extents);
        layout.glyphs.push_back(glyph);
        x += extents.x_advance;
    }
    layout.line[text.size()] = line;
    layout.x[text.size()] = x;
    return layout;
}

// A negative length means the text ends at its null; otherwise exactly that many code units are
// taken, nulls included.
std::u16string TextOf(const WCHAR* text, INT length)
{
    if (length < 0)
        return std::u16string(text);
    return std::u16string(text, static_cast<std::size_t>(length));
}
} // namespace

GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font, const GpRectF* layoutRect,
                        const GpStringFormat* format, const GpBrush* brush)
{
    if (graphics == nullptr || text == nullptr || font == nullptr || layoutRect == nullptr || brush == nullptr)
        return InvalidParameter;
    const std::u16string content = TextOf(text, length);
    if (content.empty())
        return Ok;
    Layout layout = LayOut(*font, content);
    double width = 0;
    for (double x : layout.x)
        width = std::max(width, x);
    const double height = (layout.line.back() + 1) * layout.lineHeight;
    // Glyphs may reach outside their advance and cell, so the box to be drawn is widened by one
    // em.
    const double pad = font->PixelSize();
    const GpPointF corners[] = {{layoutRect->X, layoutRect->Y},
                                {static_cast<REAL>(layoutRect->X + width), static_cast<REAL>(layoutRect->Y + height)}};
    // Only the rectangle's corner is used: the text is moved there and is neither wrapped nor cut
    // at its width or height.
    for (cairo_glyph_t& glyph : layout.glyphs)
    {
        glyph.x += layoutRect->X;
        glyph.y += layoutRect->Y;
    }
    return CompositeWithCairo(*graphics, BoxOfWorldPoints(*graphics, corners, 2, pad), [&](cairo_t* cr) {
        if (!SetSourceBrush(cr, *brush))
            return InvalidParameter;
        cairo_set_scaled_font(cr, font->scaled);
        cairo_show_glyphs(cr, layout.glyphs.data(), static_cast<int>(layout.glyphs.size()));
        // Keeps thin lines visible: a thickness of 150 on an em of 2048 would be 0.59 pixels at
        // size 8 and is raised to 1.
        const double thickness = std::max(1.0, font->metrics.underlineThickness * font->Scale());
        for (int line = 0; line <= layout.line.back(); ++line)
        {
            // The widest pen position on a line is its end, held by its line feed's entry or, on
            // the last line, by the extra entry at the end.
            double lineWidth = 0;
            for (std::size_t i = 0; i < layout.x.size(); ++i)
                if (layout.line[i] == line)
                    lineWidth = std::max(lineWidth, layout.x[i]);
            const double baseline = layoutRect->Y + line * layout.lineHeight + layout.ascent;
            // y grows downwards here while the metric grows upwards: a position of -217 at a scale
            // of 16 / 2048 lands about 1.7 pixels below the baseline.
            if ((font->style & FontStyleUnderline) != 0)
                cairo_rectangle(cr, layoutRect->X, baseline - font->metrics.underlinePosition * font->Scale(), lineWidth,
                                thickness);
            if ((font->style & FontStyleStrikeout) != 0)
                cairo_rectangle(cr, layoutRect->X, baseline - layout.ascent * 0.3, lineWidth, thickness);
        }
        cairo_fill(cr);
        return Ok;
    });
}

GpStatus GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                    const GpRectF* layoutRect, const GpStringFormat* format, INT regionCount,
                                    GpRegion** regions)
{
    if (graphics == nullptr || text == nullptr || font == nullptr || layoutRect == nullptr || format == nullptr ||
        regions == nullptr || regionCount < static_cast<INT>(format->ranges.size()))
        return InvalidParameter;
    const std::u16string content = TextOf(text, length);
    const Layout layout = LayOut(*font, content);
    const bool trailing = (format->flags & StringFormatFlagsMeasureTrailingSpaces) != 0;
    for (std::size_t r = 0; r < format->ranges.size(); ++r)
    {
        const CharacterRange range = format->ranges[r];
        // Ranges are checked as they are reached, so regions of earlier ranges have been written
        // by the time a bad one is refused.
        if (range.First < 0 || range.Length < 0 || range.First + range.Length > static_cast<INT>(content.size()))
            return InvalidParameter;
        GpRectF bounds{};
        bool any = false;
        for (INT i = range.First; i < range.First + range.Length; ++i)
        {
            const auto at = static_cast<std::size_t>(i);
            if (content[at] == u'\n')
                continue;
            if (!trailing && content[at] == u' ')
            {
                // The search runs through the text, not just the range. In "ab  " both spaces
                // reach the end and are left out, while in "a b" the space is kept because b
                // follows it.
                std::size_t next = at;
                while (next < content.size() && content[next] == u' ')
                    ++next;
                if (next == content.size() || content[next] == u'\n')
                    continue;
            }
            const double left = layoutRect->X + layout.x[at];
            const double right = layoutRect->X + (layout.line[at + 1] == layout.line[at] ? layout.x[at + 1] : layout.x[at]);
            const double top = layoutRect->Y + layout.line[at] * layout.lineHeight;
            const double bottom = top + layout.lineHeight;
            if (!any)
                bounds = GpRectF{static_cast<REAL>(left), static_cast<REAL>(top), static_cast<REAL>(right - left),
                                 static_cast<REAL>(bottom - top)};
            else
            {
                // A region holds a single rectangle, so a range over several lines gets the box
                // around all its pieces, from the leftmost edge to the rightmost.
                const double l = std::min<double>(bounds.X, left), t = std::min<double>(bounds.Y, top);
                const double rr = std::max<double>(bounds.X + bounds.Width, right);
                const double b = std::max<double>(bounds.Y + bounds.Height, bottom);
                bounds = GpRectF{static_cast<REAL>(l), static_cast<REAL>(t), static_cast<REAL>(rr - l),
                                 static_cast<REAL>(b - t)};
            }
            any = true;
        }
        if (regions[r] == nullptr)
            return InvalidParameter;
        // A range that is empty, or holds only skipped characters, stores an all-zero rectangle.
        regions[r]->bounds = bounds;
    }
    return Ok;
}

GpStatus GdipCreateRegion(GpRegion** region)
{
    if (region == nullptr)
        return InvalidParameter;
    *region = new GpRegion;
    return Ok;
}

GpStatus GdipDeleteRegion(GpRegion* region)
{
    if (region == nullptr)
        return InvalidParameter;
    delete region;
    return Ok;
}

GpStatus GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, GpRectF* bounds)
{
    if (region == nullptr || graphics == nullptr || bounds == nullptr)
        return InvalidParameter;
    *bounds = region->bounds;
    return Ok;
}
