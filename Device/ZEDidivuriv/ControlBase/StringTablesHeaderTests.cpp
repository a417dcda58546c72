/*
 * Checks the string-table header on two levels: the text tests hand key sets to
 * BuildStringTablesHeader and compare whole strings, while the file tests go from a JSON
 * descriptor on disk through LoadApplicationDescriptorJson to GenerateStringTablesHeader and the
 * file it leaves. Expected supplies the frame around the key lines for both groups. Each file test
 * works in its own temporary folder, made in SetUp and removed in TearDown, and has to call
 * LoadWithKeys before it generates, since that call fills the descriptor.
 */
#include "Device/ZEDidivuriv/ControlBase/StringTablesHeader.h"

#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace QV
{
namespace
{
namespace fs = std::filesystem;
using Keys = std::set<WideString, WideStringLess>;

const std::string Banner(90, '/');

// The key lines bring their own line breaks, so an empty argument gives the frame with nothing but
// blank lines before the #endif.
std::string Expected(const std::string& lines)
{
    return Banner + "\n" +
           "// This file is created by Lookwright as part of the build of an ZEDidivuriv Application.\n"
           "// Don't modify this file. All modifications will be lost during the build process.\n" +
           Banner + "\n\n#ifndef APPLICATION_STRINGTABLES_H\n#define APPLICATION_STRINGTABLES_H\n\n" +
           "using StringID = const _TCHAR * const;\n\n" + lines + "\n#endif //!APPLICATION_STRINGTABLES_H\n";
}

// The longest identifier, SID_CLOCK_SOURCE_ADAT, has 21 characters, so SID_LABEL with 9 is padded
// by 12. Upper case and underscores apply to the identifier alone; the quoted text keeps the key
// as it was given.
TEST(StringTablesHeaderText, LinesLineUpOnTheLongestKeyAndKeysBecomeIdentifiers)
{
    std::string text;
    ASSERT_EQ(BuildStringTablesHeader(Keys{u"LABEL", u"CLOCK_SOURCE_ADAT", u"Menu.File-Open"}, text), S_OK);
    EXPECT_EQ(text, Expected("StringID SID_CLOCK_SOURCE_ADAT = _T(\"CLOCK_SOURCE_ADAT\");\n"
                             "StringID SID_LABEL             = _T(\"LABEL\");\n"
                             "StringID SID_MENU_FILE_OPEN    = _T(\"Menu.File-Open\");\n"));
}

TEST(StringTablesHeaderText, NoKeysStillGiveTheFrame)
{
    std::string text;
    ASSERT_EQ(BuildStringTablesHeader(Keys{}, text), S_OK);
    EXPECT_EQ(text, Expected(""));
}

// The keys in the last three rows are refused as pairs: A.B, A-B and A_B would all become SID_A_B.
TEST(StringTablesHeaderText, KeysTheHeaderCannotHoldAreRefused)
{
    const struct
    {
        const char* label;
        Keys keys;
    } refused[] = {
        {"quote", {u"A\"B"}},
        {"backslash", {u"A\\B"}},
        {"space", {u"A B"}},
        {"line break", {u"A\nB"}},
        {"non-ASCII", {u"GR\u00DCN"}},
        {"empty", {u""}},
        {"case collision", {u"label", u"LABEL"}},
        {"dot against dash", {u"A.B", u"A-B"}},
        {"dot against underscore", {u"A.B", u"A_B"}},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.label);
        // Filled beforehand, so that a refusal that clears or half writes the text shows up.
        std::string text = "kept";
        EXPECT_EQ(BuildStringTablesHeader(c.keys, text), E_INVALIDARG);
        EXPECT_EQ(text, "kept");
    }
}

class StringTablesHeaderFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process id and test name keep runs side by side out of each other's folder.
        mRoot = fs::temp_directory_path() / ("string-header-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
    }
    void TearDown() override
    {
        descriptor = nullptr;
        fs::remove_all(mRoot);
    }

    // A descriptor whose skin carries these string-table keys.
    void LoadWithKeys(const std::string& keysJson)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(mRoot / "Application.dsc")
            << R"({"skins": [{"name": "Main", "stringTable": )" << keysJson << "}]}";
        ControlSkinMap skins;
        ASSERT_EQ(LoadApplicationDescriptorJson(descriptor, skins, WideString(mRoot.string().c_str()),
                                                u"Application.dsc", WideString()),
                  S_OK);
    }
    static std::string Entry(const char* id)
    {
        return std::string(R"({"id": ")") + id + R"(", "strings": [{"lcid": 9, "text": "x"}]})";
    }
    std::string Header() const
    {
        // Binary mode compares line ends as written; a missing file reads as an empty string.
        std::ifstream in(mRoot / "GeneratedCode" / "StringTables.h", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    WideString Folder() const { return WideString((mRoot / "GeneratedCode").string().c_str()); }

    fs::path mRoot;
    RCPtr<LApplicationDescriptor> descriptor;
};

TEST_F(StringTablesHeaderFile, IsWrittenOnceAndLeftAloneWhileUnchanged)
{
    // The keys are listed out of order, yet the header must match the text built from a sorted
    // set.
    LoadWithKeys("[" + Entry("LABEL") + "," + Entry("CLOCK_SOURCE_ADAT") + "]");
    ASSERT_EQ(GenerateStringTablesHeader(*descriptor, Folder()), 0);
    std::string expected;
    BuildStringTablesHeader(Keys{u"LABEL", u"CLOCK_SOURCE_ADAT"}, expected);
    EXPECT_EQ(Header(), expected);

    const fs::path file = mRoot / "GeneratedCode" / "StringTables.h";
    // Set back by a day, so that a rewrite shows even if it falls within the clock resolution of
    // the first write.
    const auto old = fs::last_write_time(file) - std::chrono::hours(24);
    fs::last_write_time(file, old);
    EXPECT_EQ(GenerateStringTablesHeader(*descriptor, Folder()), 1);
    EXPECT_EQ(fs::last_write_time(file), old);
}

TEST_F(StringTablesHeaderFile, AShorterTextReplacesTheWholeOldOne)
{
    fs::create_directories(mRoot / "GeneratedCode");
    // Longer than the new header, so that a write without truncation would leave a tail of x
    // behind.
    std::ofstream(mRoot / "GeneratedCode" / "StringTables.h") << std::string(5000, 'x');
    LoadWithKeys("[" + Entry("LABEL") + "]");
    ASSERT_EQ(GenerateStringTablesHeader(*descriptor, Folder()), 0);
    EXPECT_EQ(Header(), Expected("StringID SID_LABEL = _T(\"LABEL\");\n"));
}

TEST_F(StringTablesHeaderFile, AKeyWithAQuoteWritesNothing)
{
    // The backslashes are for the JSON reader; the key that arrives holds plain quotes.
    LoadWithKeys("[" + Entry("LABEL\\\");system(\\\"x") + "]");
    EXPECT_EQ(GenerateStringTablesHeader(*descriptor, Folder()), E_INVALIDARG);
    EXPECT_FALSE(fs::exists(mRoot / "GeneratedCode" / "StringTables.h"));
}

TEST_F(StringTablesHeaderFile, AFolderThatCannotBeMadeFails)
{
    LoadWithKeys("[" + Entry("LABEL") + "]");
    // A plain file holds the folder's name, so the folder cannot be created.
    std::ofstream(mRoot / "GeneratedCode") << "a file in the way";
    EXPECT_EQ(GenerateStringTablesHeader(*descriptor, Folder()), E_FAIL);
}
} // namespace
} // namespace QV
