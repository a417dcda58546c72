/*
 * Turns the bytes of a font file into pairs of family and subfamily names. ReadFontFaceNames tells
 * a collection from a single font and calls ReadFaceNames with the offset of each font; that finds
 * the 'name' table, reads its records, then only the span of strings they need, and pairs the
 * names up. All bytes come through FontBytes::Read, and a false from it ends the work on that
 * font, or on the collection when its list of offsets runs out. Faces already found are kept.
 */
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileReader.h"

#include <algorithm>
#include <cstring>

namespace QV
{
namespace
{
// Covers the head of a collection up to its list of offsets, which therefore starts at byte 12.
constexpr std::uint32_t FileHeaderSize = 12;
constexpr std::uint32_t CollectionOffsetSize = 4;
constexpr std::uint32_t OffsetTableSize = 12;
constexpr std::uint32_t OffsetTableNumTables = 4;
constexpr std::uint32_t TableRecordSize = 16;
constexpr std::uint32_t TableRecordOffset = 8;
constexpr std::uint32_t TableRecordLength = 12;
constexpr std::uint32_t NameHeaderSize = 6;
constexpr std::uint32_t NameHeaderCount = 2;
constexpr std::uint32_t NameHeaderStringOffset = 4;
constexpr std::uint32_t NameRecordSize = 12;
// A collection naming more fonts than this is not a font collection anyone ships.
constexpr std::uint32_t MaxFontsPerCollection = 256;

constexpr std::uint16_t PlatformMacintosh = 1;
constexpr std::uint16_t PlatformWindows = 3;
constexpr std::uint16_t LanguageMacintoshEnglish = 0;
constexpr std::uint16_t LanguageWindowsEnglishUs = 1033;
constexpr std::uint16_t NameFamily = 1;
constexpr std::uint16_t NameSubfamily = 2;

// Font files are big-endian: the bytes 04 09 give 1033.
std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The bytes are widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t U32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Capitals are folded, so a table tagged "NAME" is found too.
bool TagIsName(const std::uint8_t* tag)
{
    static constexpr char name[4] = {'n', 'a', 'm', 'e'};
    for (int i = 0; i < 4; ++i)
    {
        const char c = static_cast<char>(tag[i] >= 'A' && tag[i] <= 'Z' ? tag[i] - 'A' + 'a' : tag[i]);
        if (c != name[i])
            return false;
    }
    return true;
}

struct NameTable
{
    // Counted from the start of the file, not of the font, also inside a collection.
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// The 'name' table of the font whose offset table starts at fontOffset; false when it has none
// inside the file.
bool FindNameTable(FontBytes& bytes, std::uint64_t fontOffset, NameTable& table)
{
    std::uint8_t header[OffsetTableSize];
    if (!bytes.Read(fontOffset, OffsetTableSize, header))
        return false;
    // At most 65535 records, read one at a time; a count larger than the file ends at the first
    // record that is not there.
    const std::uint32_t numTables = U16(header + OffsetTableNumTables);
    for (std::uint32_t i = 0; i < numTables; ++i)
    {
        std::uint8_t record[TableRecordSize];
        if (!bytes.Read(fontOffset + OffsetTableSize + std::uint64_t{i} * TableRecordSize, TableRecordSize, record))
            return false;
        if (!TagIsName(record))
            continue;
        table.offset = U32(record + TableRecordOffset);
        table.length = U32(record + TableRecordLength);
        // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFFF0 with a length of 52 would
        // wrap to 36 and pass.
        return table.offset + table.length <= bytes.GetLength();
    }
    return false;
}

// Macintosh text has one byte per character, Windows text is big-endian UTF-16. An odd last byte
// is dropped: 5 bytes give 2 units.
WideString RecordText(std::uint16_t platform, const std::uint8_t* text, std::uint32_t length)
{
    WideString result;
    if (platform == PlatformMacintosh)
    {
        const std::string narrow(reinterpret_cast<const char*>(text), length);
        result.AssignNarrow(narrow.c_str(), static_cast<int>(length));
        return result;
    }
    std::u16string wide;
    for (std::uint32_t i = 0; i + 1 < length; i += 2)
        wide.push_back(static_cast<char16_t>(U16(text + i)));
    result.Assign(reinterpret_cast<const WCHAR*>(wide.c_str()), static_cast<int>(wide.size()));
    return result;
}

// The encoding id at byte 2 of the record plays no part in the choice.
bool IsUsed(const std::uint8_t* record)
{
    const std::uint16_t platform = U16(record);
    const std::uint16_t language = U16(record + 4);
    const std::uint16_t nameId = U16(record + 6);
    const bool english = (platform == PlatformMacintosh && language == LanguageMacintoshEnglish) ||
                         (platform == PlatformWindows && language == LanguageWindowsEnglishUs);
    return english && (nameId == NameFamily || nameId == NameSubfamily);
}

// The table's length says nothing of what a face costs: only its records, and the strings of those
// that name it, are read (a few hundred KiB at most, the count and offsets being 16-bit).
void ReadFaceNames(FontBytes& bytes, std::uint64_t fontOffset, std::vector<FontFaceName>& faces)
{
    NameTable table;
    std::uint8_t header[NameHeaderSize];
    if (!FindNameTable(bytes, fontOffset, table) || table.length < NameHeaderSize ||
        !bytes.Read(table.offset, NameHeaderSize, header))
        return;
    const std::uint32_t stringOffset = U16(header + NameHeaderStringOffset);
    // The claimed count is cut to the records that fit: a table of 52 bytes holds at most (52 - 6)
    // / 12 = 3. The check above keeps the subtraction from going below zero.
    const std::uint32_t count = std::min<std::uint32_t>(U16(header + NameHeaderCount),
                                                        (table.length - NameHeaderSize) / NameRecordSize);
    std::vector<std::uint8_t> records(std::size_t{count} * NameRecordSize);
    if (count == 0 || !bytes.Read(table.offset + NameHeaderSize, static_cast<std::uint32_t>(records.size()), records.data()))
        return;
    // The strings the used records reach, inside the table.
    std::uint64_t first = table.length;
    // With first at the table's length and last at 0 the span starts out inverted, so it stays
    // empty when no record is used.
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint8_t* record = records.data() + std::size_t{i} * NameRecordSize;
        const std::uint64_t textAt = std::uint64_t{stringOffset} + U16(record + 10);
        const std::uint64_t textEnd = textAt + U16(record + 8);
        // A used record whose text leaves the table is passed over and must not widen the span.
        if (IsUsed(record) && textEnd <= table.length)
        {
            first = std::min(first, textAt);
            last = std::max(last, textEnd);
        }
    }
    std::vector<std::uint8_t> strings(first < last ? last - first : 0);
    if (!strings.empty() && !bytes.Read(table.offset + first, static_cast<std::uint32_t>(strings.size()), strings.data()))
        return;
    // Names a font leaves unpaired stay with that font.
    WideString family;
    WideString subfamily;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint8_t* record = records.data() + std::size_t{i} * NameRecordSize;
        const std::uint16_t platform = U16(record);
        const std::uint16_t nameId = U16(record + 6);
        const std::uint32_t length = U16(record + 8);
        const std::uint64_t textAt = std::uint64_t{stringOffset} + U16(record + 10);
        // This has to be the same test as in the first pass: it guarantees that textAt is not
        // below first and that the text ends inside strings.
        if (!IsUsed(record) || textAt + length > table.length)
            continue;
        const WideString text = RecordText(platform, strings.data() + (textAt - first), length);
        // An empty name counts as absent, so a later record may still supply it.
        if (text.IsEmpty())
            continue;
        if (nameId == NameSubfamily)
        {
            // The first subfamily holds until a family completes the pair, and likewise the first
            // family. For the records "Bold", "Later" the pair is made at the second one.
            if (subfamily.IsEmpty())
                subfamily = text.ToLower();
            if (family.IsEmpty())
                continue;
        }
        else if (family.IsEmpty())
            family = text;
        if (!family.IsEmpty() && !subfamily.IsEmpty())
        {
            // Both names are cleared afterwards, so a font with Macintosh and Windows names can
            // yield two pairs, and no name is used twice.
            faces.push_back({family, subfamily});
            family = WideString();
            subfamily = WideString();
        }
    }
}
} // namespace

bool FontBytesInMemory::Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out)
{
    // Comparing with what is left after offset avoids a sum that could wrap. Zero bytes at the
    // very end are a valid read.
    if (offset > mSize || size > mSize - offset)
        return false;
    if (size > 0)
        std::memcpy(out, mData + offset, size);
    return true;
}

std::vector<FontFaceName> ReadFontFaceNames(FontBytes& bytes)
{
    std::vector<FontFaceName> faces;
    std::uint8_t header[FileHeaderSize];
    if (!bytes.Read(0, FileHeaderSize, header))
        return faces;
    // Whatever does not start with "ttcf" is tried as a single font at offset 0; its own signature
    // is not checked.
    if (std::memcmp(header, "ttcf", 4) != 0)
    {
        ReadFaceNames(bytes, 0, faces);
        return faces;
    }
    const std::uint32_t fonts = std::min(U32(header + 8), MaxFontsPerCollection);
    for (std::uint32_t i = 0; i < fonts; ++i)
    {
        std::uint8_t offset[CollectionOffsetSize];
        if (!bytes.Read(FileHeaderSize + std::uint64_t{i} * CollectionOffsetSize, CollectionOffsetSize, offset))
            break;
        // A font that cannot be read adds nothing and the loop goes on with the next offset.
        ReadFaceNames(bytes, U32(offset), faces);
    }
    return faces;
}
} // namespace QV
