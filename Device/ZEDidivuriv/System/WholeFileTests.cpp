#include "Device/ZEDidivuriv/System/WholeFile.h"

#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FifoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;
using QV::WideString;

class WholeFileWrites : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantor-whole-file-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mFolder = pattern;
        fs::create_directories(mFolder + "/out");
        fs::create_directories(mFolder + "/elsewhere");
    }
    void TearDown() override { fs::remove_all(mFolder); }

    std::string At(const std::string& name) const { return mFolder + "/" + name; }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(mFolder + "/out"))
            names.insert(entry.path().filename().string());
        return names;
    }
    HRESULT Export(const std::string& name, const std::string& bytes)
    {
        return QV::ReplaceFileContents(WideString(At("out/" + name).c_str()), bytes);
    }

    std::string mFolder;
};

// What stands beside an export's target under a name a writer might take (a link out of the folder,
// a pipe) is neither written through nor waited on: the target becomes a file of its own.
TEST_F(WholeFileWrites, AnExportNeverWritesThroughNorWaitsOnWhatStandsBesideItsTarget)
{
    for (const bool link : {true, false})
    {
        SCOPED_TRACE(link ? "a link" : "a pipe");
        fs::remove_all(mFolder + "/out");
        fs::create_directories(mFolder + "/out");
        std::ofstream(At("out/sheet.csv")) << "old";
        std::ofstream(At("elsewhere/outside.txt")) << "outside";
        const std::string beside = At("out/sheet.csv.saving");
        std::unique_ptr<win32::test::StrayFifoForWriters> pipe;
        if (link)
            fs::create_symlink(At("elsewhere/outside.txt"), beside);
        else
        {
            pipe = std::make_unique<win32::test::StrayFifoForWriters>(beside);
            ASSERT_TRUE(pipe->Made());
        }

        EXPECT_EQ(Export("sheet.csv", "exported"), S_OK);

        EXPECT_EQ(Read(At("elsewhere/outside.txt")), "outside");
        // Read only once it is a file: a pipe there would hold the test.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(At("out/sheet.csv"))));
        EXPECT_EQ(Read(At("out/sheet.csv")), "exported");
        EXPECT_TRUE(link ? fs::is_symlink(fs::symlink_status(beside)) : fs::is_fifo(beside));
        EXPECT_EQ(Names(), (std::set<std::string>{"sheet.csv", "sheet.csv.saving"}));
        if (pipe)
        {
            EXPECT_FALSE(pipe->Released());
        }
    }
}

// An export over a file keeps the file's mode; over a file that no one may write it fails, and
// the file stays as it was.
TEST_F(WholeFileWrites, AnExportKeepsTheTargetsModeAndFailsOnAReadOnlyOne)
{
    const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
    std::ofstream(At("out/Skin.json")) << "old";
    fs::permissions(At("out/Skin.json"), own);
    EXPECT_EQ(Export("Skin.json", "new"), S_OK);
    EXPECT_EQ(Read(At("out/Skin.json")), "new");
    EXPECT_EQ(fs::status(At("out/Skin.json")).permissions(), own);

    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(At("out/Skin.json"), readOnly);
    EXPECT_EQ(Export("Skin.json", "newer"), E_FAIL);
    EXPECT_EQ(Read(At("out/Skin.json")), "new");
    EXPECT_EQ(fs::status(At("out/Skin.json")).permissions(), readOnly);
    EXPECT_EQ(Names(), (std::set<std::string>{"Skin.json"})) << "nothing left beside it";
}
} // namespace
