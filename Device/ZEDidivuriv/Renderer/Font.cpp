/*
 * Keeps one registry of fonts, searched by family, size and style, and makes a font only when the
 * search finds none. A font's metrics come from the main renderer when it supplies them and are
 * then kept in the font; otherwise a measuring renderer gives an estimate for that call alone. The
 * installed-family check uses a separate list, filled by a GDI enumeration. Registry and list live
 * in function statics, built at first use.
 */
#include "Device/ZEDidivuriv/Renderer/Font.h"

#include "Device/ZEDidivuriv/Renderer/MeasurementRenderer.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Platform/Gdi/Gdi.h"

#include <atomic>

namespace QV
{
namespace
{
using FontRegistry = RCPtrArray<LFont, 1, 0>;

// A function static is constructed on the first call, so a font requested during the start-up of
// another static object still finds a working registry.
FontRegistry& Registry()
{
    static FontRegistry registry;
    return registry;
}

// fetch_add returns the old value, so the constructor adds 1: the first font gets 0 + 1 = 1. That
// leaves 0 free for GetUniqueID to return for a null font.
std::atomic<int> gLastUniqueId{0};

// The families whose regular face GDI reports under a full name with " Regular" appended.
struct FullNameMapping
{
    const WCHAR* fullName;
    const WCHAR* family;
};
constexpr FullNameMapping RegularFaceNames[] = {
    {u"Montserrat Regular", u"Montserrat"},
    {u"Nunito Regular", u"Nunito"},
    {u"Instrument Sans Regular", u"Instrument Sans"},
};

Array<WideString>& InstalledFamilies()
{
    static Array<WideString> families;
    return families;
}

// GDI calls this once per enumerated font and passes the list through data. The LOGFONTW it hands
// over is the first member of an ENUMLOGFONTEXW, which is what makes the cast to reach the full
// name valid.
int CollectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data)
{
    auto* families = reinterpret_cast<Array<WideString>*>(data);
    const auto* entry = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    // One element longer than the source array and zeroed, so the text is terminated even when the
    // full name fills its field.
    WCHAR name[LF_FULLFACESIZE + 1] = {};
    std::copy(std::begin(entry->elfFullName), std::end(entry->elfFullName), name);
    WideString family(name);
    for (const FullNameMapping& mapping : RegularFaceNames)
        if (family == mapping.fullName)
            family = WideString(mapping.family);
    families->Add(family);
    // Nonzero keeps the enumeration going; 0 would end it after this family.
    return 1;
}

// Case-insensitive over ASCII letters, as the platform compares family names.
bool EqualIgnoringCase(const WideString& a, const WideString& b)
{
    // Strings that share a buffer are equal without making the two lower-case copies.
    return a.GetBuffer() == b.GetBuffer() || a.ToLower() == b.ToLower();
}
} // namespace

LFont::LFont(const WideString& family, float size, int style)
    : mFamily(family), mSize(size), mStyle(style), mUniqueId(gLastUniqueId.fetch_add(1) + 1)
{
}

int LFont::FindFont(const WideString& family, float size, int style)
{
    FontRegistry& registry = Registry();
    // The index is unsigned, so it is tested before it is decremented: a count of 3 visits 2, 1,
    // 0, and a count of 0 ends at once.
    for (ULONG i = registry.GetCount(); i-- > 0;)
    {
        const LFont* font = registry.GetAt(i)->Get();
        if (font != nullptr && font->mSize == size && font->mStyle == style && EqualIgnoringCase(font->mFamily, family))
            return static_cast<int>(i);
    }
    return -1;
}

// Searching before adding is what keeps one font per request. The registry holds its own
// reference, so a font outlives its callers until ReleaseInternalReferences.
ConstRCPtr<LFont> LFont::GetFont(const WideString& family, float size, int style)
{
    const int found = FindFont(family, size, style);
    if (found >= 0)
        return *Registry().GetAt(static_cast<ULONG>(found));
    RCPtr<LFont> font(new LFont(family, size, style));
    Registry().Add(font);
    return font;
}

int LFont::GetUniqueID(const ConstRCPtr<LFont>& font)
{
    return font ? font->mUniqueId : 0;
}

LFont::Metrics LFont::GetMetrics() const
{
    // The line height alone tells whether all three cached values are valid, so they must be
    // stored together.
    if (mLineHeight >= 0)
        return {mLineHeight, mAscent, mDescent};
    const ConstRCPtr<LFont> self(this);
    if (LRenderer* main = GetMainRenderer())
    {
        // Success alone does not show that values were written, so -1 marks an untouched output.
        int lineHeight = -1;
        int ascent = 0;
        int descent = 0;
        main->GetFontMetrics(self, lineHeight, ascent, descent);
        // A renderer that measures nothing leaves the outputs alone: estimate, and ask again later.
        if (lineHeight >= 0)
        {
            mLineHeight = lineHeight;
            mAscent = ascent;
            mDescent = descent;
            return {mLineHeight, mAscent, mDescent};
        }
    }
    Metrics estimate{0, 0, 0};
    GetDefaultMeasurementRenderer().GetFontMetrics(self, estimate.lineHeight, estimate.ascent, estimate.descent);
    return estimate;
}

int LFont::GetLineHeight() const
{
    return GetMetrics().lineHeight;
}

int LFont::GetAscent() const
{
    return GetMetrics().ascent;
}

int LFont::GetDescent() const
{
    return GetMetrics().descent;
}

bool LFont::IsFamilyInstalled(const WideString& family)
{
    Array<WideString>& families = InstalledFamilies();
    // An empty list means no enumeration has succeeded yet. A failed CreateDCW leaves it empty, so
    // the next check tries again.
    if (families.GetCount() == 0)
    {
        HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
        if (display == nullptr)
            return false;
        LOGFONTW request{};
        request.lfCharSet = ANSI_CHARSET;
        EnumFontFamiliesExW(display, &request, &CollectFamily, reinterpret_cast<LPARAM>(&families), 0);
        DeleteDC(display);
    }
    for (ULONG i = 0; i < families.GetCount(); ++i)
        if (EqualIgnoringCase(*families.GetAt(i), family))
            return true;
    return false;
}

HRESULT LFont::ReleaseInternalReferences()
{
    // The lookup goes by equal values, not by this pointer.
    const int found = FindFont(mFamily, mSize, mStyle);
    if (found < 0)
        return E_FAIL;
    // Holds the removed reference until the return, so the font is not destroyed while the
    // registry is changing. A caller without a reference of its own must not use the font
    // afterwards. A later equal request makes a new font with a new id.
    RCPtr<LFont> removed;
    Registry().RemoveItem(static_cast<ULONG>(found), removed);
    return S_OK;
}
} // namespace QV
