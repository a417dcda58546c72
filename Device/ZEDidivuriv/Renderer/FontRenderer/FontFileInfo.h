// The system font catalogue: FreeType opens fonts by file, the framework names them by family and
// style. The catalogue groups the TrueType files of the system Fonts folder by family name, up to
// four files per family, and turns a font into a file id that the face requester turns back
// into a path. Built and read on the user-interface thread while the FreeType font renderer
// exists; not locked.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Renderer/Font.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <cstdint>

namespace QV
{
// The largest font file read: its offsets are 31-bit.
constexpr std::uint64_t MaxFontFileBytes = 0x7FFFFFFF;

// The style number of a font (its bold and italic bits) and the path it selects.
enum FontFileStyle : int
{
    FontFileRegular = 0,
    FontFileBold = 1,
    FontFileItalic = 2,
    FontFileBoldItalic = 3,
    FontFileStyleCount = 4,
};

class LFontFileInfo : public virtual LRefCountedObject
{
public:
    LFontFileInfo(const WideString& family, int indexValue);

    // Rebuilds the catalogue from the "*.ttf", then the "*.ttc" files of the Fonts folder, each
    // list in name order. E_FAIL, with an empty catalogue, when the folder cannot be obtained.
    static HRESULT ScanSystemFonts();
    // Adds the faces a file names to the catalogue; files that cannot be read add nothing.
    static void ScanFontFile(const WideString& path);
    // index x 4 + style; raises "Runtime Error" when neither the font's family nor the system
    // font's family is catalogued. A missing style takes the path of its first present fallback.
    static int GetFileID(const ConstRCPtr<LFont>& font);
    // Empty for an id outside the catalogue.
    static WideString GetFilePath(int id);
    // Empties the font map and the catalogue.
    static void ClearCatalogue();
    static int GetCatalogueCount();
    static RCPtr<LFontFileInfo> GetCatalogueEntry(int index);

    // The path of a style number, 0 to 3.
    WideString& PathOf(int style)
    {
        static constexpr WideString LFontFileInfo::*Paths[FontFileStyleCount] = {
            &LFontFileInfo::regularPath, &LFontFileInfo::boldPath, &LFontFileInfo::italicPath,
            &LFontFileInfo::boldItalicPath};
        return this->*Paths[style & (FontFileStyleCount - 1)];
    }

    WideString familyName;
    WideString regularPath;
    WideString boldPath;
    WideString italicPath;
    WideString boldItalicPath;
    int index;
};
} // namespace QV
