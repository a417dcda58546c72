#include "Device/ZEDidivuriv/System/WholeFile.h"

#include "Device/ZEDidivuriv/System/IniFileManager.h"
#include "Platform/Win32/Errors.h"
#include "Platform/Win32/FifoTestSupport.h"
#include "Platform/Win32/FileSystem.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;
using QV::WideString;

class WholeFileWrites : public ::testing::Test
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

// Where the target's attributes cannot be read, a writer moves its copy into the target's place as
// the copy was made: the mode the file then has is the one the copy was born with, before its
// first byte. A private file's copy is never readable by others, nor is any copy more open than
// the umask lets a new file be.
TEST_F(WholeFileWrites, ACopyThatReplacesAFileIsBornNoMoreOpenThanTheFile)
{
    struct Writer
    {
        const char* name;
        std::function<bool(const std::string& path, int value)> write;
    };
    const Writer writers[] = {
        {"an export", [](const std::string& path, int value)
         { return QV::ReplaceFileContents(WideString(path.c_str()), std::to_string(value)) == S_OK; }},
        {"a settings save", [](const std::string& path, int value)
         {
             QV::RCPtr<QV::LIniFileManager> store(new QV::LIniFileManager);
             QV::IniFileHandle file = 0;
             return store->OpenFile(WideString(path.c_str()), WideString(u"1.0.0"), WideString(u"VANTOR 8"), &file) ==
                        0 &&
                    store->SetInt(file, WideString(u"Value"), value) == 0 && store->CloseFile(file, true) == 0;
         }},
    };
    struct Case
    {
        mode_t file;
        mode_t umask;
        mode_t born;
    };
    const Case cases[] = {{0600, 022, 0600}, {0600, 002, 0600}, {0640, 022, 0640}, {0664, 077, 0600}, {0664, 022, 0644}};
    const std::string path = At("out/UserSettings.ini");
    const mode_t kept = ::umask(022);
    for (const Writer& writer : writers)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(::testing::Message()
                         << writer.name << std::oct << ", file " << c.file << " umask " << c.umask);
            fs::remove(path);
            ASSERT_TRUE(writer.write(path, 1));
            ::chmod(path.c_str(), c.file);
            ::umask(c.umask);
            win32::SetFileAttributesError(WideString(path.c_str()).GetBuffer(), ERROR_ACCESS_DENIED);
            const bool written = writer.write(path, 2);
            win32::SetFileAttributesError(WideString(path.c_str()).GetBuffer(), 0);
            ::umask(022);
            EXPECT_TRUE(written);
            struct stat status{};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, c.born);
            EXPECT_EQ(Names(), (std::set<std::string>{"UserSettings.ini"}));
        }
    ::umask(kept);
}
} // namespace
