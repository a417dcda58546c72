/*
 * Hands out device contexts and enumerates fonts. A context is a small heap object whose handle
 * stays in a set of live ones until DeleteDC or ReleaseDC, and calls that are given a handle look
 * it up there before reading through it. Font enumeration takes its faces from the list set by
 * SetInstalledFontFullNames or else from fontconfig, cut down to one face per family, and passes
 * them to the callback one at a time. One lock guards both the live set and the list.
 */
#include "Platform/Gdi/Gdi.h"

#include "Platform/Gdi/GdiTestSupport.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// What an HDC points to. The window is null for a context from CreateDCW and set for one from
// GetDC.
struct HDC__
{
    HWND window;
};

namespace
{
std::mutex gLock;
// Guarded by gLock.
std::set<HDC> gLiveContexts;
// Unset means the host's fonts; a list that is set but empty means no fonts at all.
std::optional<std::vector<std::u16string>> gFullNames;

HDC NewContext(HWND window)
{
    HDC dc = new HDC__{window};
    std::lock_guard hold(gLock);
    gLiveContexts.insert(dc);
    return dc;
}

// Forgets a live context and answers whether it was one.
bool TakeContext(HDC dc)
{
    std::lock_guard hold(gLock);
    return gLiveContexts.erase(dc) == 1;
}

bool IsLiveContext(HDC dc)
{
    std::lock_guard hold(gLock);
    return gLiveContexts.count(dc) == 1;
}

// Decodes UTF-8 by lead byte and continuation bytes, with U+FFFD for malformed sequences. For
// example E2 82 AC starts as 0x02, grows to 0x82 and ends as 0x20AC.
std::u16string Utf8ToUtf16(const char* text)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0)
    {
        char32_t c = *p;
        int extra = 0;
        // The lead byte tells how many bytes follow. One from 0x80 to 0xBF cannot start a
        // character.
        if (c >= 0xF0)
            c &= 0x07, extra = 3;
        else if (c >= 0xE0)
            c &= 0x0F, extra = 2;
        else if (c >= 0xC0)
            c &= 0x1F, extra = 1;
        else if (c >= 0x80)
            c = 0xFFFD;
        ++p;
        for (; extra > 0; --extra, ++p)
        {
            // The offending byte is not consumed, so it is read again as the start of the next
            // character. The terminating null fails this test too, which keeps a cut-off sequence
            // from running past the end.
            if ((*p & 0xC0) != 0x80)
            {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
        else
            out.push_back(c > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(c));
    }
    return out;
}

struct Face
{
    std::u16string family;
    std::u16string fullName;
};

// One face per family: the upright face nearest the regular weight, as GDI reports a family by
// its regular face.
std::vector<Face> HostFamilies()
{
    struct Candidate
    {
        int slant;
        int weightDistance;
        std::u16string fullName;
    };
    // Sorted by family name, so the order of the result does not depend on the order in which
    // fontconfig lists fonts.
    std::map<std::u16string, Candidate> best;

    // A configuration of its own, destroyed after use: the library's shared one is never freed.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return {};
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_STYLE, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i)
    {
        FcPattern* font = fonts->fonts[i];
        FcChar8* family = nullptr;
        if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch)
            continue;
        FcChar8* fullName = nullptr;
        FcChar8* style = nullptr;
        std::u16string name;
        if (FcPatternGetString(font, FC_FULLNAME, 0, &fullName) == FcResultMatch)
            name = Utf8ToUtf16(reinterpret_cast<const char*>(fullName));
        else
        {
            // Without a full name, one is put together from family and style, such as "Sans Bold".
            name = Utf8ToUtf16(reinterpret_cast<const char*>(family));
            if (FcPatternGetString(font, FC_STYLE, 0, &style) == FcResultMatch)
                name += u" " + Utf8ToUtf16(reinterpret_cast<const char*>(style));
        }
        // These defaults stand when the font does not give the value as an integer.
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        const Candidate candidate{slant, std::abs(weight - FC_WEIGHT_REGULAR), name};
        const std::u16string key = Utf8ToUtf16(reinterpret_cast<const char*>(family));
        auto found = best.find(key);
        // Slant is compared first, so an upright bold face beats an italic of regular weight.
        // Weight distance comes next, and the name breaks ties so that the choice does not depend
        // on listing order.
        if (found == best.end())
            best.emplace(key, candidate);
        else if (std::tie(candidate.slant, candidate.weightDistance, candidate.fullName) <
                 std::tie(found->second.slant, found->second.weightDistance, found->second.fullName))
            found->second = candidate;
    }
    // The strings fontconfig returned belong to the font set; best holds converted copies, so the
    // set can go.
    if (fonts != nullptr)
        FcFontSetDestroy(fonts);
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
    FcConfigDestroy(config);

    std::vector<Face> faces;
    for (const auto& [family, candidate] : best)
        faces.push_back({family, candidate.fullName});
    return faces;
}

std::vector<Face> InstalledFaces()
{
    {
        std::lock_guard hold(gLock);
        if (gFullNames)
        {
            std::vector<Face> faces;
            for (const std::u16string& name : *gFullNames)
                faces.push_back({name, name});
            return faces;
        }
    }
    // Reached with the lock released, so a slow font listing does not hold up calls on contexts.
    return HostFamilies();
}

template <size_t N> void CopyName(WCHAR (&to)[N], const std::u16string& from)
{
    // Cuts the name to leave room for the null: a field of 32 keeps at most 31 code units.
    const size_t n = std::min(from.size(), N - 1);
    std::copy_n(from.begin(), n, to);
    to[n] = 0;
}

// Compares exactly, with upper and lower case distinct.
bool SameText(LPCWSTR a, LPCWSTR b)
{
    for (;; ++a, ++b)
    {
        if (*a != *b)
            return false;
        if (*a == 0)
            return true;
    }
}
} // namespace

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* mode)
{
    if (driver == nullptr || !SameText(driver, u"DISPLAY"))
        return nullptr;
    return NewContext(nullptr);
}

BOOL DeleteDC(HDC dc)
{
    // TakeContext checks and removes the handle in one locked step, so a second call for the same
    // handle gets FALSE and does not reach the delete.
    if (dc == nullptr || !TakeContext(dc))
        return FALSE;
    delete dc;
    return TRUE;
}

HDC GetDC(HWND window)
{
    return window == nullptr ? nullptr : NewContext(window);
}

INT ReleaseDC(HWND window, HDC dc)
{
    // The live check has to come before dc->window, since a handle already released points to
    // freed memory. A context from CreateDCW is refused here and must go to DeleteDC.
    if (dc == nullptr || !IsLiveContext(dc) || dc->window != window || window == nullptr)
        return 0;
    TakeContext(dc);
    delete dc;
    return 1;
}

HWND WindowFromDC(HDC dc)
{
    return dc != nullptr && IsLiveContext(dc) ? dc->window : nullptr;
}

int EnumFontFamiliesExW(HDC dc, const LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD flags)
{
    if (dc == nullptr || callback == nullptr || font == nullptr || !IsLiveContext(dc))
        return 0;
    // Stays 1 when no face matches; otherwise the callback's last answer is returned.
    int answer = 1;
    // The faces are a list of this call's own and gLock is not held, so the callback may itself
    // use contexts or enumerate fonts.
    for (const Face& face : InstalledFaces())
    {
        ENUMLOGFONTEXW entry{};
        CopyName(entry.elfLogFont.lfFaceName, face.family);
        // An empty face name asks for every family. The comparison uses the name as cut by
        // CopyName, the same form the callback receives.
        if (font->lfFaceName[0] != 0 && !SameText(font->lfFaceName, entry.elfLogFont.lfFaceName))
            continue;
        // The character set asked for is echoed back; faces are not filtered by it.
        entry.elfLogFont.lfCharSet = font->lfCharSet;
        entry.elfLogFont.lfWeight = 400;
        CopyName(entry.elfFullName, face.fullName);
        CopyName(entry.elfStyle, u"Regular");
        CopyName(entry.elfScript, u"Western");
        const TEXTMETRICW metrics{};
        answer = callback(&entry.elfLogFont, &metrics, TRUETYPE_FONTTYPE, data);
        if (answer == 0)
            break;
    }
    return answer;
}

namespace gdi
{
// Affects enumerations that start afterwards; one already running keeps the faces it has
// collected.
void SetInstalledFontFullNames(std::optional<std::vector<std::u16string>> fullNames)
{
    std::lock_guard hold(gLock);
    gFullNames = std::move(fullNames);
}
} // namespace gdi
