/*
 * Scans the system font folder, groups the faces found by family, and turns fonts into numeric
 * file ids and ids back into paths. ScanSystemFonts clears the catalogue and passes each listed
 * file to ScanFontFile, which creates or extends family entries. GetFileID finds an entry for a
 * font, remembers the choice and fills in a missing style; GetFilePath undoes the numbering. An id
 * is built from an entry's position, so it holds only until the catalogue is next cleared.
 */
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileInfo.h"

#include "Device/ZEDidivuriv/Application/ApplicationShell.h"
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileReader.h"
#include "Device/ZEDidivuriv/System/DebugStream.h"
#include "Device/ZEDidivuriv/Utilities/Storage/HashedList.h"
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Folders.h"
#include "Platform/Win32/VersionInfo.h"

#include <vector>

namespace QV
{
namespace
{
// An entry's index must equal its position in entries, because ids are decoded by position.
// Entries are therefore appended or cleared together, never removed singly. The map keeps the
// family chosen for each font, so GetFileID searches by name once per font.
struct Catalogue
{
    RCPtrArray<LFontFileInfo, 1, 0> entries; // in order of discovery
    RCPtrMap<LFont, LFontFileInfo, 8> fonts;
};

Catalogue& TheCatalogue()
{
    // Allocated once and not deleted, so no destructor runs at process exit and late callers still
    // find it.
    static Catalogue* catalogue = new Catalogue;
    return *catalogue;
}

const WCHAR* const FontPatterns[] = {u"*.ttf", u"*.ttc"};

// The family of the application's default font, the system's icon-title font; empty without an
// application.
WideString ApplicationFontFamily()
{
    WideString family;
    float size = 0;
    LONG style = 0;
    if (IApplicationShell* shell = GetApplicationShell())
        shell->GetDefaultFont(family, size, style);
    return family;
}

// Tried in order when a family lacks the style's own file.
constexpr int StyleFallbacks[FontFileStyleCount][3] = {
    {FontFileBold, FontFileItalic, FontFileBoldItalic},
    {FontFileBoldItalic, FontFileRegular, FontFileItalic},
    {FontFileBoldItalic, FontFileRegular, FontFileBold},
    {FontFileBold, FontFileItalic, FontFileRegular},
};

struct SubfamilyStyle
{
    const WCHAR* subfamily;
    int style;
};

// Any other subfamily ("regular", "book", "oblique", ...) is the regular file.
const SubfamilyStyle SubfamilyStyles[] = {
    {u"bold", FontFileBold},
    {u"italic", FontFileItalic},
    {u"bold italic", FontFileBoldItalic},
};

// Gives a null pointer when no entry has the name. ScanFontFile adds an entry only after this
// fails, so family names stay unique.
RCPtr<LFontFileInfo> FindFamily(const WideString& family)
{
    Catalogue& catalogue = TheCatalogue();
    for (ULONG i = catalogue.entries.GetCount(); i-- > 0;)
    {
        const RCPtr<LFontFileInfo>& entry = *catalogue.entries.GetAt(i);
        if (entry->familyName == family)
            return entry;
    }
    return RCPtr<LFontFileInfo>();
}

// A font file read at offsets.
class FontBytesInFile : public FontBytes
{
public:
    // A missing file is passed over silently, and other failures are logged. Neither throws, so
    // IsOpen must be checked before reading.
    explicit FontBytesInFile(const WideString& path)
    {
        if (mFile.Open(path, MaxFontFileBytes) != OutsideFileStatus::Opened &&
            mFile.GetStatus() != OutsideFileStatus::Missing)
            DebugOut() << "font " << mFile.Problem() << std::endl;
    }

    bool IsOpen() const { return mFile.IsOpen(); }
    std::uint64_t GetLength() override { return mFile.GetSize(); }
    bool Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) override
    {
        return mFile.ReadAt(offset, out, size);
    }

private:
    OutsideFile mFile;
};

// The files of the folder matching the pattern, in the listing's name order; folders left out.
std::vector<WideString> ListFiles(const WideString& folder, const WCHAR* pattern)
{
    std::vector<WideString> files;
    const WideString prefix = folder + WideString(u"\\");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((prefix + WideString(pattern)).GetBuffer(), &found);
    // Also taken when nothing matches the pattern, so no match and a failed search both give an
    // empty list. There is no handle to close here.
    if (search == INVALID_HANDLE_VALUE)
        return files;
    // FindFirstFileW has already filled in the first result, so the body runs before FindNextFileW
    // is asked for another.
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files.push_back(prefix + WideString(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}
} // namespace

LFontFileInfo::LFontFileInfo(const WideString& family, int indexValue) : familyName(family), index(indexValue)
{
}

HRESULT LFontFileInfo::ScanSystemFonts()
{
    // Clearing first means that each failure return below leaves an empty catalogue rather than
    // old entries.
    ClearCatalogue();
    OSVERSIONINFOEXW version{};
    // GetVersionExW tells the two structures apart by this size, so it must be set before the
    // call. The shorter structure is tried when the longer one is refused.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
    {
        OSVERSIONINFOW basic{};
        basic.dwOSVersionInfoSize = sizeof basic;
        if (!GetVersionExW(&basic))
            return E_FAIL;
    }
    WCHAR folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_FONTS, reinterpret_cast<HANDLE>(-1), SHGFP_TYPE_DEFAULT, folder) < 0)
        return E_FAIL;
    // Order matters: a later file replaces the path of the same family and style, so a collection
    // wins over a single font file.
    for (const WCHAR* pattern : FontPatterns)
        for (const WideString& file : ListFiles(WideString(folder), pattern))
            ScanFontFile(file);
    return S_OK;
}

void LFontFileInfo::ScanFontFile(const WideString& path)
{
    // The file's size bounds every offset it gives.
    FontBytesInFile bytes(path);
    if (!bytes.IsOpen())
        return;
    Catalogue& catalogue = TheCatalogue();
    for (const FontFaceName& face : ReadFontFaceNames(bytes))
    {
        RCPtr<LFontFileInfo> entry = FindFamily(face.family);
        if (!entry)
        {
            // The count is read before Add, so the first family gets index 0 and each index
            // matches the position the entry is about to take.
            entry = RCPtr<LFontFileInfo>(new LFontFileInfo(face.family, static_cast<int>(catalogue.entries.GetCount())));
            catalogue.entries.Add(entry);
        }
        int style = FontFileRegular;
        for (const SubfamilyStyle& row : SubfamilyStyles)
            if (face.subfamily == row.subfamily)
                style = row.style;
        // One file may name several faces, so the same path can be stored under several families
        // or styles.
        entry->PathOf(style) = path;
    }
}

int LFontFileInfo::GetFileID(const ConstRCPtr<LFont>& font)
{
    THROW_IF_NULL(font, "GetFileID needs a font");
    Catalogue& catalogue = TheCatalogue();
    RCPtr<LFontFileInfo> entry = catalogue.fonts.Find(font);
    if (!entry)
    {
        // The font's own family comes first, then the application's default family. Whichever is
        // found is remembered, so a font that fell back keeps that entry until the catalogue is
        // cleared.
        entry = FindFamily(font->GetFamily());
        if (!entry)
            entry = FindFamily(ApplicationFontFamily());
        if (!entry)
            ThrowRuntimeErrorString(ErrorText(ErrorKind::RuntimeError));
        catalogue.fonts.Add(font, entry);
    }
    // Drops underline and strikeout, which have no files of their own: bold with underline, 1 + 4
    // = 5, becomes 1. The result, 0 to 3, also indexes StyleFallbacks.
    const int style = font->GetStyle() & (FontStyleBold | FontStyleItalic);
    // A reference, so a fallback path is written into the entry and later calls find it present.
    // In a family with only an italic file, a bold request tries bold italic, then regular, then
    // takes the italic path.
    WideString& path = entry->PathOf(style);
    for (int fallback : StyleFallbacks[style])
    {
        if (!path.IsEmpty())
            break;
        path = entry->PathOf(fallback);
    }
    // Entry 2 in bold italic gives 2 x 4 + 3 = 11. The requested style stays in the id even when
    // its path came from a fallback, so two ids may lead to one file.
    return entry->index * FontFileStyleCount + style;
}

WideString LFontFileInfo::GetFilePath(int id)
{
    // The negative test is needed because division truncates toward zero: -1 / 4 is 0 and would
    // pass as the first entry. For 11, 11 / 4 selects entry 2 and 11 % 4 selects style 3.
    if (id < 0 || id / FontFileStyleCount >= GetCatalogueCount())
        return WideString();
    return GetCatalogueEntry(id / FontFileStyleCount)->PathOf(id % FontFileStyleCount);
}

void LFontFileInfo::ClearCatalogue()
{
    Catalogue& catalogue = TheCatalogue();
    // The map holds references to entries, so both are emptied together; a mapping left behind
    // would give ids from an old index after a rescan.
    catalogue.fonts.Clear();
    catalogue.entries.Clear();
}

int LFontFileInfo::GetCatalogueCount()
{
    return static_cast<int>(TheCatalogue().entries.GetCount());
}

RCPtr<LFontFileInfo> LFontFileInfo::GetCatalogueEntry(int index)
{
    // The index is not checked here, so callers keep it from 0 to below GetCatalogueCount, as
    // GetFilePath does.
    return *TheCatalogue().entries.GetAt(static_cast<ULONG>(index));
}
} // namespace QV
