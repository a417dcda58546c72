#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileInfo.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileReader.h"
#include "Device/ZEDidivuriv/Renderer/FontRenderer/FontFileTestSupport.h"
#include "Platform/Win32/VersionInfo.h"

#include <gtest/gtest.h>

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
        int asked;
        char answered;
    };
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
        const std::u16string family = u"Family" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
        for (const char* p = c.present; *p != 0; ++p)
            for (const auto& [letter, subfamily] : subfamilies)
                if (letter == *p)
                    Put(std::string(family.begin(), family.end()) + "-" + letter + ".ttf", FontFile(FaceNames(family, subfamily)));
        ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
        const std::string expected = Path(std::string(family.begin(), family.end()) + "-" + c.answered + ".ttf");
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
    Put("F.ttf", FontFile(FaceNames(u"Deja", u"Bold Oblique")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 1);
    const RCPtr<LFontFileInfo> entry = LFontFileInfo::GetCatalogueEntry(0);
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
    win32::FailVersionCall(win32::VersionCall::GetVersionExExtended);
    EXPECT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 1);
    win32::FailVersionCall(win32::VersionCall::GetVersionEx);
    EXPECT_EQ(LFontFileInfo::ScanSystemFonts(), E_FAIL);
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 0);
    win32::FailVersionCall(win32::VersionCall::None);
}

TEST_F(Catalogue, ACollectionOfRegularAndBoldFillsBothPathsAfterTheSingleFiles)
{
    Put("a.ttc", CollectionFile({FaceNames(u"Pair", u"Regular"), FaceNames(u"Pair", u"Bold")}));
    Put("z.ttf", FontFile(FaceNames(u"Single", u"Regular")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 2);
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->familyName), "Single");
    const RCPtr<LFontFileInfo> pair = LFontFileInfo::GetCatalogueEntry(1);
    EXPECT_EQ(pair->index, 1);
    EXPECT_EQ(Narrow(pair->regularPath), Path("a.ttc"));
    EXPECT_EQ(Narrow(pair->boldPath), Path("a.ttc"));
    EXPECT_TRUE(pair->italicPath.IsEmpty());
}

TEST_F(Catalogue, MacintoshEnglishNamesCountAndOtherLanguagesDoNot)
{
    Put("mac.ttf", FontFile({{1, 0, 1, u"Mac"}, {1, 0, 2, u"Bold"}}));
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
    EXPECT_EQ(bold, 1);
    EXPECT_EQ(LFontFileInfo::GetFileID(LFont::GetFont(WideString(u"Same"), 14.0f, QV::FontStyleBold)), bold);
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
    EXPECT_TRUE(LFontFileInfo::GetFilePath(3).IsEmpty());
    EXPECT_TRUE(LFontFileInfo::GetFilePath(4).IsEmpty());
    EXPECT_TRUE(LFontFileInfo::GetFilePath(-1).IsEmpty());
}

TEST_F(Catalogue, NoFontsFolderFailsWithAnEmptyCatalogue)
{
    Put("a.ttf", FontFile(FaceNames(u"One", u"Regular")));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    // A machine whose system drive has no Windows\Fonts.
    const std::string bare = mRoot + "/bare";
    std::filesystem::create_directories(bare);
    win32::SetMachineRoot(std::u16string(bare.begin(), bare.end()));
    EXPECT_EQ(LFontFileInfo::ScanSystemFonts(), E_FAIL);
    EXPECT_EQ(LFontFileInfo::GetCatalogueCount(), 0);
}

TEST_F(Catalogue, NamesAFontLeavesUnpairedDoNotJoinTheNextFonts)
{
    Put("a.ttf", FontFile({{3, 1033, 1, u"Lonely"}}));
    Put("b.ttf", FontFile({{3, 1033, 2, u"Bold"}, {3, 1033, 1, u"Later"}}));
    Put("c.ttc", CollectionFile({{{3, 1033, 2, u"Italic"}}, {{3, 1033, 1, u"Inner"}, {3, 1033, 2, u"Regular"}}}));
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_EQ(LFontFileInfo::GetCatalogueCount(), 2);
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->familyName), "Later");
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(0)->boldPath), Path("b.ttf"));
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(1)->familyName), "Inner");
    EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(1)->regularPath), Path("c.ttc"));
    EXPECT_TRUE(LFontFileInfo::GetCatalogueEntry(1)->italicPath.IsEmpty());
}

std::string SetU32(std::string bytes, std::size_t at, std::uint32_t value)
{
    std::string packed;
    PutU32(packed, value);
    return bytes.replace(at, 4, packed);
}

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
    for (const auto& [name, bytes] : hostile)
        Put(name, bytes);
    Put("zz.ttf", good);
    ASSERT_EQ(LFontFileInfo::ScanSystemFonts(), S_OK);
    ASSERT_GE(LFontFileInfo::GetCatalogueCount(), 1);
    for (int i = 0; i < LFontFileInfo::GetCatalogueCount(); ++i)
        EXPECT_EQ(Narrow(LFontFileInfo::GetCatalogueEntry(i)->familyName).substr(0, 4), "Good");
    EXPECT_EQ(PathFor(u"Good", 0), Path("zz.ttf"));
}

TEST(FontFileReader, ACollectionClaimingMoreFontsThanItHoldsReadsOnlyWhatIsThere)
{
    std::string bytes = CollectionFile({FaceNames(u"A", u"Regular"), FaceNames(u"B", u"Bold")});
    bytes = SetU32(bytes, 8, 1000000);
    FontBytesInMemory memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::vector<FontFaceName> faces = ReadFontFaceNames(memory);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(Narrow(faces[1].family), "B");
    EXPECT_EQ(Narrow(faces[1].subfamily), "bold");
}
} // namespace
