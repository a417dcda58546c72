// TrueType files with nothing but a 'name' table, and a machine whose Fonts folder a test fills.
#pragma once

#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileInfo.h"
#include "Platform/Win32/Folders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace QV::Testing
{
// One record of the table to build. The text is given as UTF-16 and encoded by FontBytesAt
// according to the platform.
struct NameRecordText
{
    std::uint16_t platform;
    std::uint16_t language;
    std::uint16_t nameId;
    std::u16string text;
};

// Big-endian; only the low 16 bits are kept, so 0x12345 is written as 23 45.
inline void PutU16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

inline void PutU32(std::string& out, std::uint32_t value)
{
    PutU16(out, value >> 16);
    PutU16(out, value & 0xFFFF);
}

// Windows English family and subfamily records.
inline std::vector<NameRecordText> FaceNames(const std::u16string& family, const std::u16string& subfamily)
{
    return {{3, 1033, 1, family}, {3, 1033, 2, subfamily}};
}

// One font whose offset table lies at base in its file.
inline std::string FontBytesAt(const std::vector<NameRecordText>& names, std::uint32_t base)
{
    std::string strings;
    std::string records;
    for (const NameRecordText& name : names)
    {
        // Strings are stored one after another, and a record's offset is the size of the string
        // area before its own text is added.
        const std::size_t offset = strings.size();
        for (char16_t c : name.text)
        {
            // Platform 1 keeps only the low byte of each character, so its names should stay in
            // ASCII.
            if (name.platform == 1)
                strings.push_back(static_cast<char>(c));
            else
                PutU16(strings, c);
        }
        PutU16(records, name.platform);
        PutU16(records, name.platform == 3 ? 1 : 0);
        PutU16(records, name.language);
        PutU16(records, name.nameId);
        PutU16(records, static_cast<std::uint32_t>(strings.size() - offset));
        PutU16(records, static_cast<std::uint32_t>(offset));
    }
    std::string table;
    PutU16(table, 0);
    PutU16(table, static_cast<std::uint32_t>(names.size()));
    // The strings follow the header and the records: 6 + 2 * 12 = 30 for two names.
    PutU16(table, static_cast<std::uint32_t>(6 + records.size()));
    table += records + strings;

    std::string font;
    PutU32(font, 0x00010000);
    PutU16(font, 1);
    PutU16(font, 16);
    PutU16(font, 0);
    PutU16(font, 0);
    font += "name";
    // The checksum is left at 0, as the reader does not look at it.
    PutU32(font, 0);
    // Table offsets count from the start of the file, hence the base. The 28 is the offset table
    // of 12 bytes plus one table record of 16.
    PutU32(font, base + 28);
    PutU32(font, static_cast<std::uint32_t>(table.size()));
    return font + table;
}

inline std::string FontFile(const std::vector<NameRecordText>& names)
{
    return FontBytesAt(names, 0);
}

inline std::string CollectionFile(const std::vector<std::vector<NameRecordText>>& fonts)
{
    std::string header = "ttcf";
    PutU32(header, 0x00010000);
    PutU32(header, static_cast<std::uint32_t>(fonts.size()));
    // The first font starts after the header and one offset per font, at 12 + 4 * 2 = 20 for two
    // fonts.
    std::uint32_t base = static_cast<std::uint32_t>(12 + 4 * fonts.size());
    std::string body;
    for (const auto& names : fonts)
    {
        // The offset listed here and the base passed below must agree, so body may not grow
        // between the two lines.
        PutU32(header, base + static_cast<std::uint32_t>(body.size()));
        body += FontBytesAt(names, base + static_cast<std::uint32_t>(body.size()));
    }
    return header + body;
}

// A machine root of its own with an empty Fonts folder, gone with the fixture.
class FontsFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, as mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vantor-fonts-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        std::filesystem::create_directories(mRoot + "/Windows/Fonts");
        win32::SetMachineRoot(std::u16string(mRoot.begin(), mRoot.end()));
    }
    void TearDown() override
    {
        // The catalogue outlives the fixture, so it is emptied here; otherwise the next test could
        // see paths of a deleted folder.
        LFontFileInfo::ClearCatalogue();
        win32::SetMachineRoot(u"");
        std::filesystem::remove_all(mRoot);
    }

    void Put(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a scan can follow.
        std::ofstream(mRoot + "/Windows/Fonts/" + name, std::ios::binary) << bytes;
    }
    // The DejaVu file of the host under a name of the test's choosing.
    void Link(const std::string& name, const std::string& hostFile)
    {
        std::filesystem::create_symlink("/usr/share/fonts/truetype/dejavu/" + hostFile,
                                        mRoot + "/Windows/Fonts/" + name);
    }
    // The path the catalogue records for a file of the Fonts folder.
    WideString PathOf(const std::string& name) const
    {
        // Backslashes follow the root, since the catalogue joins its paths in the Windows manner;
        // comparisons are made on this text.
        const std::string path = mRoot + "\\Windows\\Fonts\\" + name;
        return WideString(path.c_str());
    }

    std::string mRoot;
};
} // namespace QV::Testing
