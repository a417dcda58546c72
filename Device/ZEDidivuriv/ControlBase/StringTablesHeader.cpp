/*
 * Generates a C++ header with one constant for each string-table key. The keys are collected from
 * the application descriptor into a sorted set, turned into the complete text in memory, and
 * compared with the file on disk, which is written only when it differs. The result is S_OK after
 * a write, 1 when the file was already up to date, which FAILED does not treat as an error, and a
 * failure code otherwise.
 */
#include "Device/ZEDidivuriv/ControlBase/StringTablesHeader.h"

#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"
#include "Device/ZEDidivuriv/Utilities/Storage/OutsideFile.h"
#include "Platform/Win32/FileSystem.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace QV
{
namespace
{
constexpr std::size_t BannerWidth = 90;
constexpr char BannerText[] = "// This file is created by Lookwright as part of the build of an ZEDidivuriv Application.\n"
                              "// Don't modify this file. All modifications will be lost during the build process.\n";
constexpr char GuardStart[] = "#ifndef APPLICATION_STRINGTABLES_H\n#define APPLICATION_STRINGTABLES_H\n";
constexpr char GuardEnd[] = "#endif //!APPLICATION_STRINGTABLES_H\n";
constexpr char StringIdType[] = "using StringID = const _TCHAR * const;\n";

// These characters need no escaping inside the generated string literal, and being ASCII they
// narrow to one byte each.
bool IsKeyCharacter(WCHAR c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.' || c == u'-';
}

bool IsAcceptedKey(const WideString& key)
{
    if (key.IsEmpty())
        return false;
    const WCHAR* text = key.GetBuffer();
    for (int i = 0; i < key.GetLength(); ++i)
        if (!IsKeyCharacter(text[i]))
            return false;
    return true;
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr OpenFile(const WideString& path, const WCHAR* mode)
{
    // _SH_DENYNO lets others open the file meanwhile. A failed open gives an empty pointer, for
    // which fclose is not called.
    return FilePtr(_wfsopen(path.GetBuffer(), mode, _SH_DENYNO), &std::fclose);
}

// "main.ok-text" becomes "MAIN_OK_TEXT". The length does not change, which the column alignment
// relies on.
std::string IdentifierOf(const std::string& key)
{
    std::string id = key;
    for (char& c : id)
    {
        if (c == '.' || c == '-')
            c = '_';
        // toupper is undefined for negative values, hence the cast to unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}
} // namespace

HRESULT BuildStringTablesHeader(const std::set<WideString, WideStringLess>& keys, std::string& text)
{
    std::size_t width = 0;
    std::set<std::string> identifiers;
    std::vector<std::pair<std::string, std::string>> lines;
    for (const WideString& key : keys)
    {
        if (!IsAcceptedKey(key))
            return E_INVALIDARG;
        const std::string narrow = key.ToNarrow().GetBuffer();
        std::string id = IdentifierOf(narrow);
        // Different keys can give one identifier: "a.b" and "A_b" both become "A_B". The header
        // would then define it twice, so the whole set is refused.
        if (!identifiers.insert(id).second)
            return E_INVALIDARG;
        width = std::max(width, static_cast<std::size_t>(key.GetLength()));
        lines.emplace_back(std::move(id), narrow);
    }

    const std::string banner(BannerWidth, '/');
    std::string built = banner + "\n" + BannerText + banner + "\n\n" + GuardStart + "\n" + StringIdType + "\n";
    for (const auto& [id, key] : lines)
    {
        built += "StringID SID_" + id;
        // Pads to the longest key so that the equal signs line up: with a longest key of 8, "OK"
        // gets 6 spaces.
        built.append(width > id.size() ? width - id.size() : 0, ' ');
        built += " = _T(\"" + key + "\");\n";
    }
    built += std::string("\n") + GuardEnd;
    // The caller's text changes only here, so a refused key leaves it as it was.
    text.swap(built);
    return S_OK;
}

HRESULT GenerateStringTablesHeader(LApplicationDescriptor& descriptor, const WideString& folder)
{
    std::set<WideString, WideStringLess> keys;
    descriptor.CollectStringTableKeys(keys);
    std::string text;
    const HRESULT built = BuildStringTablesHeader(keys, text);
    // A refused key ends the call before the folder or the file is touched.
    if (FAILED(built))
        return built;
    if (!CreateFolderPath(folder))
        return E_FAIL;

    const WideString path = folder + WideString(u"\\") + StringTablesHeaderName;
    // A longer file differs anyway: nothing past the text's length is read.
    std::string current;
    const OutsideFileStatus found = ReadOutsideFile(path, text.size(), current);
    if (found == OutsideFileStatus::Folder || found == OutsideFileStatus::NotAFile)
        return E_FAIL;
    current.resize(std::strlen(current.c_str()));
    if (current == text)
        return 1;
    // Binary mode keeps each "\n" as one byte, so the file matches the text that the next run
    // compares it with. Opening it empties the old file.
    FilePtr file = OpenFile(path, u"wb");
    if (!file)
        return E_FAIL;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Buffered data may reach the disk only on closing, so the result of fclose counts too. It
    // comes first in the condition so that the file is closed even after a short write, and
    // release() prevents a second close.
    return std::fclose(file.release()) == 0 && written ? S_OK : E_FAIL;
}
} // namespace QV
