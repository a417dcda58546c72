/*
 * Checks the font catalogue and the name reader against small font files built byte by byte. A
 * catalogue test fills the fixture's temporary Fonts folder, runs ScanSystemFonts and then asks by
 * entry, by id or by path. The catalogue is static and shared by the process, so files added after
 * a scan count only after the next one, and a scan replaces what the last one found. The two
 * reader tests at the end skip the folder and hand bytes straight to ReadFontFaceNames.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileInfo.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileReader.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"
#include "Platform/Win32/VersionInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace
{
using namespace QV;
using namespace QV::Testing;

std::string Narrow(const WideString& text)
{
    return text.ToNarrow().GetBuffer();
}

class Catalogue : public FontsFolder
{
protected:
    // An id is the entry's index times 4 plus the style, so dividing it by 4 gives the entry back.
    // The size of 10 is arbitrary, as size plays no part in the id.
    int IdOf(const char16_t* family, int style)
    {
        return LFontFileInfo::GetFileID(LFont::GetFont(WideString(family), 10.0f, style));
    }
    std::string PathFor(const char16_t* family, int style)
    {
        return Narrow(LFontFileInfo::GetFilePath(IdOf(family, style)));
    }
    std::string Path(const std::string& name) { return Narrow(PathOf(name)); }
};

TEST_F(Catalogue, AMissingStyleTakesItsFirstPresentFallbackAndKeepsIt)
{
    struct Case
    {
        const char* present; // one character per style present: r b i x (bold italic)
        // The same number serves as the style of the LFont and as the slot asked of the entry's
        // PathOf.
        int asked;
        char answered;
    };
    // Together the rows pin the order of the fallbacks. Bold prefers bold italic to regular ("xr"
    // gives x) and regular to italic ("ri" gives r); bold italic prefers bold to italic ("bi"
    // gives b) and italic to regular ("ri" gives i).
    const Case cases[] = {
        {"b", FontFileRegular, 'b'},     {"ix", FontFileRegular, 'i'}, {"x", FontFileRegular, 'x'},
        {"ri", FontFileBold, 'r'},       {"xr", FontFileBold, 'x'},    {"i", FontFileBold, 'i'},
        {"rb", FontFileItalic, 'r'},     {"xb", FontFileItalic, 'x'},  {"b", FontFileItalic, 'b'},
        {"ri", FontFileBoldItalic, 'i'}, {"r", FontFileBoldItalic, 'r'}, {"bi", FontFileBoldItalic, 'b'},
    };
    const std::pair<char, const char16_t*> subfamilies[] = {
        {'r', u"Regular"}, {'b', u"Bold"}, {'i', u"Italic"}, {'x', u"Bold Italic"}};
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.present) + " asked " + std::to_string(c.asked));
        // Files of earlier rounds stay in the folder, so a round needs a family of its own,
        // FamilyA to FamilyL for the twelve rows. With a shared name, styles put by one row would
        // count as present in the next.
        const std::u16string family = u"Family" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
        for (const char* p = c.present; *p != 0; ++p)
            for (const auto& [letter, subfamily] : subfamilies)
                if (letter == *p)
                    Put(std::string(family.begin(), family.end()) + "-" + letter + ".ttf", FontFile(FaceNames(family, subfamily)));
        // The new files are unknown to the catalogue until this scan.
        ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
        const std::string expected = Path(std::string(family.begin(), family.end()) + "-" + c.answered + ".ttf");
        // Looking up the id comes first and settles the fallback; the path is then read from the
        // slot of the style asked for.
        EXPECT_EQ(PathFor(family.c_str(), c.asked), expected);
        // The copy stays: the entry now has the path of its own.
        const RCPtr<LFontFileInfo> entry = LFontFileInfo::GetCatalogueEntry(IdOf(family.c_str(), c.asked) / 4);
        EXPECT_EQ(Narrow(entry->PathOf(c.asked)), expected);
    }
}

TEST_F(Catalogue, SubfamiliesSelectTheirPathInAnyCaseAndTheLastListedFileWins)
{
    Put("a.ttf", FontFile(FaceNames(u"Deja", u"BOLD")));
    Put("b.ttf", FontFile(FaceNames(u"Deja", u"Book")));
    Put("c.ttf", FontFile(FaceNames(u"Deja", u"Oblique")));
    Put("d.ttf", FontFile(FaceNames(u"Deja", u"bold italic")));
    Put("e.ttf", FontFile(FaceNames(u"Deja", u"Italic")));
    // The capital F tells the two sort orders apart: by character code F.ttf would come before
    // a.ttf, and c.ttf would end up as the regular file.
    Put("F.ttf", FontFile(FaceNames(u"Deja", u"Bold Oblique")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    // Six files of one family make one entry, not six.
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 1);
    const RCPtr<LFontFileInfo> entry = LFontFileInfo::GetCatalogueEntry(0);
    // "BOLD" matches because the reader lower-cases the subfamily before the catalogue sees it.
    EXPECT_EQ(Narrow(entry->boldPath), Path("a.ttf"));
    // "Book", "Oblique" and "Bold Oblique" are all the regular file; the last listed, in name
    // order without case, wins.
    EXPECT_EQ(Narrow(entry->regularPath), Path("F.ttf"));
    EXPECT_EQ(Narrow(entry->boldItalicPath), Path("d.ttf"));
    EXPECT_EQ(Narrow(entry->italicPath), Path("e.ttf"));
}

TEST_F(Catalogue, TheScanFallsBackToTheShortVersionRecordAndFailsWithoutEither)
{
    Put("a.ttf", FontFile(FaceNames(u"Deja", u"Regular")));
    // With only the extended record refused the scan still has the short one to go by, so it must
    // succeed.
    win32::FailVersionCall(win32::VersionCall::GetVersionExExtended);
    EXPECT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 1);
    win32::FailVersionCall(win32::VersionCall::GetVersionEx);
    EXPECT_EQ(LFontFileInfo::ScanSystemFonts(), E_FAIL);
    // The scan before this one left one entry, so a count of 0 shows that a failing scan also
    // drops the old catalogue.
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 0);
    // Neither SetUp nor TearDown of the fixture resets the injected failure, so the test has to.
    win32::FailVersionCall(win32::VersionCall::None);
}

TEST_F(Catalogue, ACollectionOfRegularAndBoldFillsBothPathsAfterTheSingleFiles)
{
    Put("a.ttc", CollectionFile({FaceNames(u"Pair", u"Regular"), FaceNames(u"Pair", u"Bold")}));
    Put("z.ttf", FontFile(FaceNames(u"Single", u"Regular")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 2);
    // By name a.ttc would come before z.ttf; Single at index 0 shows that the collections are
    // listed after all the single files.
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->familyName), "Single");
    const RCPtr<LFontFileInfo> pair = LFontFileInfo::GetCatalogueEntry(1);
    EXPECT_EQ(pair->index, 1);
    // Both styles carry the collection's path, which does not say which of its faces is meant.
    EXPECT_EQ(Narrow(pair->regularPath), Path("a.ttc"));
    EXPECT_EQ(Narrow(pair->boldPath), Path("a.ttc"));
    EXPECT_TRUE(pair->italicPath.IsEmpty());
}

TEST_F(Catalogue, MacintoshEnglishNamesCountAndOtherLanguagesDoNot)
{
    Put("mac.ttf", FontFile({{1, 0, 1, u"Mac"}, {1, 0, 2, u"Bold"}}));
    // Language 1031 on platform 3 and language 5 on platform 1 are both passed over by the reader,
    // so this file yields no face. If language were ignored, a family "German" would raise the
    // count to 2.
    Put("other.ttf", FontFile({{3, 1031, 1, u"German"}, {3, 1031, 2, u"Fett"}, {1, 5, 1, u"French"}}));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 1);
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->boldPath), Path("mac.ttf"));
}

TEST_F(Catalogue, FontsOfOneFamilyAndStyleShareAnIdWhateverTheirSizeOrUnderline)
{
    Put("a.ttf", FontFile(FaceNames(u"Same", u"Regular")));
    Put("b.ttf", FontFile(FaceNames(u"Same", u"Bold")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    const int bold = LFontFileInfo::GetFileID(LFont::GetFont(WideString(u"Same"), 9.0f, QV::FontStyleBold));
    // Same is entry 0 and bold is style 1, so the id is 0 * 4 + 1 = 1.
    EXPECT_EQ(bold, 1);
    EXPECT_EQ(LFontFileInfo::GetFileID(LFont::GetFont(WideString(u"Same"), 14.0f, QV::FontStyleBold)), bold);
    // The underline bit must be left out of the id; added in, it would point at another slot or
    // entry.
    EXPECT_EQ(LFontFileInfo::GetFileID(LFont::GetFont(WideString(u"Same"), 9.0f, QV::FontStyleBold | QV::FontStyleUnderline)),
              bold);
}

TEST_F(Catalogue, AnUnknownFamilyTakesTheApplicationsFontAndWithoutItRaises)
{
    ApplicationShellDouble shell;
    shell.mDefaultFontFamily = u"Chosen";
    Put("x.ttf", FontFile(FaceNames(u"Other", u"Regular")));
    Put("y.ttf", FontFile(FaceNames(u"DejaVu Sans", u"Book")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    // Two other families are installed, yet neither stands in: only the family the application
    // names may replace an unknown one.
    EXPECT_THROW(IdOf(u"Nowhere", 0), std::runtime_error);
    Put("z.ttf", FontFile(FaceNames(u"Chosen", u"Regular")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    EXPECT_EQ(PathFor(u"Nowhere", 0), Path("z.ttf"));

    std::filesystem::remove(PathOf("y.ttf").ToNarrow().GetBuffer());
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    EXPECT_EQ(PathFor(u"Elsewhere", 0), Path("z.ttf")) << "no other font needs to be installed";
}

TEST_F(Catalogue, FilePathsOutsideTheCatalogueAreEmpty)
{
    Put("a.ttf", FontFile(FaceNames(u"One", u"Regular")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    EXPECT_EQ(Narrow(LFontFileInfo::GetFilePath(0)), Path("a.ttf"));
    // Id 3 is the bold italic slot of entry 0. Only the regular file exists and no font of that
    // style was looked up, so the slot is empty: GetFilePath applies no fallback itself.
    EXPECT_TRUE(LFontFileInfo::GetFilePath(3).IsEmpty());
    // Id 4 would be the regular slot of entry 1, one past the only entry.
    EXPECT_TRUE(LFontFileInfo::GetFilePath(4).IsEmpty());
    // Integer division turns -1 / 4 into 0, a valid entry, so a negative id has to be refused
    // before it is split.
    EXPECT_TRUE(LFontFileInfo::GetFilePath(-1).IsEmpty());
}

TEST_F(Catalogue, NoFontsFolderFailsWithAnEmptyCatalogue)
{
    Put("a.ttf", FontFile(FaceNames(u"One", u"Regular")));
    // This first scan fills the catalogue, so that the count of 0 below proves it was emptied and
    // not merely never filled.
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    // A machine whose system drive has no Windows\Fonts.
    const std::string bare = mRoot + "/bare";
    std::filesystem::create_directories(bare);
    // TearDown sets the root back, and the bare folder goes with mRoot since it lies inside it.
    win32::SetMachineRoot(std::u16string(bare.begin(), bare.end()));
    EXPECT_EQ(LFontFileInfo::ScanSystemFonts(), E_FAIL);
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 0);
}

TEST_F(Catalogue, NamesAFontLeavesUnpairedDoNotJoinTheNextFonts)
{
    Put("a.ttf", FontFile({{3, 1033, 1, u"Lonely"}}));
    // The subfamily comes first here on purpose. If "Lonely" leaked out of a.ttf, it would pair
    // with this "Bold" before "Later" is read.
    Put("b.ttf", FontFile({{3, 1033, 2, u"Bold"}, {3, 1033, 1, u"Later"}}));
    // The same check between two fonts of one collection: a leaked "Italic" would be the first
    // subfamily seen for "Inner" and would win over its own "Regular".
    Put("c.ttc", CollectionFile({{{3, 1033, 2, u"Italic"}}, {{3, 1033, 1, u"Inner"}, {3, 1033, 2, u"Regular"}}}));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 2);
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->familyName), "Later");
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->boldPath), Path("b.ttf"));
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(1)->familyName), "Inner");
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(1)->regularPath), Path("c.ttc"));
    EXPECT_TRUE(LFontFileInfo::GetCatalogueEntry(1)->italicPath.IsEmpty());
}

// Overwrites four bytes in place and big-endian, leaving the length as it was. The string is taken
// by value, so the caller's copy stays intact; an offset past the end makes replace throw.
std::string SetU32(std::string bytes, std::size_t at, std::uint32_t value)
{
    std::string packed;
    PutU32(packed, value);
    return bytes.replace(at, 4, packed);
}

// As SetU32 for two bytes; only the low 16 bits of the value are written.
std::string SetU16(std::string bytes, std::size_t at, std::uint32_t value)
{
    std::string packed;
    PutU16(packed, value);
    return bytes.replace(at, 2, packed);
}

TEST_F(Catalogue, HostileFilesAreSkippedAndTheGoodOnesKept)
{
    const std::string good = FontFile(FaceNames(u"Good", u"Regular"));
    // Offsets: table record at 12 (offset at 20, length at 24); name table at 28 (count at 30,
    // string offset at 32); the first record at 34 (length at 42, offset at 44).
    const std::pair<const char*, std::string> hostile[] = {
        {"empty.ttf", ""},
        {"short.ttf", good.substr(0, 20)},
        {"cut.ttf", good.substr(0, good.size() - 3)},
        {"tables.ttf", SetU16(good.substr(0, 28), 4, 0xFFFF)},
        {"offset.ttf", SetU32(good, 20, 0xFFFFFFF0)},
        {"length.ttf", SetU32(good, 24, 0x7FFFFFFF)},
        {"count.ttf", SetU16(good, 30, 0xFFFF)},
        {"strings.ttf", SetU16(good, 32, 0xFFFF)},
        {"text.ttf", SetU16(good, 42, 0xFFFF)},
        {"textat.ttf", SetU16(good, 44, 0xFFF0)},
        {"fonts.ttc", SetU32(CollectionFile({FaceNames(u"Good", u"Bold")}), 8, 0xFFFFFFFF)},
        {"fontat.ttc", SetU32(CollectionFile({FaceNames(u"Good", u"Bold")}), 12, 0xFFFFFFFF)},
    };
    // Not every damaged file is lost. The table of count.ttf is 52 bytes, so its claimed 65535
    // records are cut to (52 - 6) / 12 = 3, the third is string bytes that match no used record,
    // and the face "Good" is still read. This is why the checks below ask for at least one entry,
    // named Good, and not for an exact result.
    for (const auto& [name, bytes] : hostile)
        Put(name, bytes);
    Put("zz.ttf", good);
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_GE(LFontFileInfo::GetCatalogueCount(), 1);
    for (int i = 0; i < LFontFileInfo::GetCatalogueCount(); ++i)
        EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(i)->familyName).substr(0, 4), "Good");
    // Among the single files zz.ttf is listed last, so it takes the regular slot even from a
    // damaged file that still gave the same face.
    EXPECT_EQ(PathFor(u"Good", 0), Path("zz.ttf"));
}

TEST(FontFileReader, ACollectionClaimingMoreFontsThanItHoldsReadsOnlyWhatIsThere)
{
    std::string bytes = CollectionFile({FaceNames(u"A", u"Regular"), FaceNames(u"B", u"Bold")});
    // The count lies at byte 8. The two real offsets fill bytes 12 to 19; from the third on the
    // reader takes font bytes for offsets. The first of these is 0x00010000, or 65536, far past
    // the end of the file, and must yield no face.
    bytes = SetU32(bytes, 8, 1000000);
    FontBytesInMemory memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::vector<FontFaceName> faces = ReadFontFaceNames(memory);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(Narrow(faces[1].family), "B");
    EXPECT_EQ(Narrow(faces[1].subfamily), "bold");
}

// A file longer than the bytes it holds, as a sparse file on the disk is: zero bytes past them. It
// keeps the largest read asked of it.
class SparseFontBytes : public FontBytes
{
public:
    SparseFontBytes(std::string bytes, std::uint64_t length) : mBytes(std::move(bytes)), mLength(length) {}
    std::uint64_t GetLength() override { return mLength; }
    bool Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) override
    {
        // Noted before the check below, so a refused request shows up in the test as well.
        largestRead = std::max(largestRead, size);
        // More than a face can use is not handed out.
        if (offset > mLength || size > mLength - offset || size > MostAFaceUses)
            return false;
        // Only requests within mLength get here; what lies past mBytes reads as zero, which spares
        // the test a buffer of the claimed size.
        for (std::uint32_t i = 0; i < size; ++i)
            out[i] = offset + i < mBytes.size() ? static_cast<std::uint8_t>(mBytes[offset + i]) : 0;
        return true;
    }
    // This leaves room for the biggest read a face can ask for: 65535 records of 12 bytes are
    // 786420 bytes, and strings reach at most 3 * 65535 = 196605 bytes into the table, both below
    // 1048576.
    static constexpr std::uint32_t MostAFaceUses = 1u << 20;
    std::uint32_t largestRead = 0;

private:
    std::string mBytes;
    std::uint64_t mLength;
};

// A face costs the records and strings of its 'name' table, not the length the table claims (the
// rest of the file): a 16-bit count and 16-bit offsets reach less than 1 MiB.
TEST(FontFileReader, ANameTableClaimingTheRestOfTheFileIsReadOnlyAsFarAsItsRecordsAndStrings)
{
    const struct
    {
        std::size_t fonts;
        std::uint64_t length;
    } cases[] = {{1, 0x7FFFFFFF}, {256, 64u << 20}};
    // 256 fonts is also the reader's cap on a collection, so a larger case would lose faces and
    // fail the count below.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fonts);
        std::string bytes = c.fonts == 1 ? FontFile(FaceNames(u"Good", u"Regular"))
                                         : CollectionFile(std::vector<std::vector<NameRecordText>>(
                                               c.fonts, FaceNames(u"Good", u"Bold")));
        // Each font's offset table (0 for a single font, else as the collection's header lists);
        // its 'name' record's length 24 bytes on, the table 28 bytes on.
        for (std::size_t i = 0; i < c.fonts; ++i)
        {
            std::size_t font = 0;
            // Reads the big-endian offset of font i from the collection header; for a single font
            // the loop does not run and the offset stays 0.
            for (std::size_t k = 0; c.fonts > 1 && k < 4; ++k)
                font = font << 8 | static_cast<std::uint8_t>(bytes[12 + 4 * i + k]);
            // The length is chosen so that the table ends exactly at the end of the file and
            // passes the reader's bounds check. The first of 256 fonts lies at 12 + 4 * 256 =
            // 1036, so its table claims 67108864 - 1036 - 28 = 67107800 bytes.
            bytes = SetU32(bytes, font + 24, static_cast<std::uint32_t>(c.length - font - 28));
        }
        SparseFontBytes file(bytes, c.length);

        const std::vector<FontFaceName> faces = ReadFontFaceNames(file);

        ASSERT_EQ(faces.size(), c.fonts);
        EXPECT_EQ(Narrow(faces.back().family), "Good");
        EXPECT_LE(file.largestRead, SparseFontBytes::MostAFaceUses);
    }
}
} // namespace
