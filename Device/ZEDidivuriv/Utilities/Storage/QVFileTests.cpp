/*
 * Checks File and the folder helpers against real files, and the path splitting against a table of
 * texts. Every file test gets its own new temporary folder, removed afterwards. The calls under
 * test take paths with backslashes from At, while Put and Get reach the same files through the
 * standard library with slashes, so the content is checked without relying on File.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/QVFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{
using QV::File;
using QV::WideString;

// The test's own File objects are destroyed before TearDown runs, so their descriptors are closed
// or released by the time the folder goes.
class FileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array, and mFolder is taken from it afterwards.
        char pattern[] = "/tmp/vantor-qvfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mFolder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    WideString Folder() const { return WideString(mFolder.c_str()); }
    // Joined with one backslash, just as Open joins folder and name, so the result can be compared
    // with GetPath.
    WideString At(const char* name) const { return WideString((mFolder + "\\" + name).c_str()); }
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before a test opens it.
    void Put(const char* name, const std::string& text) { std::ofstream(mFolder + "/" + name) << text; }
    std::string Get(const char* name)
    {
        std::ifstream in(mFolder + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::string mFolder;
};

TEST_F(FileTest, OpensAFolderAndNameOrAWholePathOnce)
{
    Put("a.txt", "hello");
    File file;
    EXPECT_EQ(file.Open(Folder(), WideString(u"a.txt"), File::ModeRead), S_OK);
    EXPECT_TRUE(file.GetPath() == At("a.txt"));
    // An open File answers 1 before it looks at the path. b.txt does not exist, and the length 5
    // shows that a.txt is still the open one.
    EXPECT_EQ(file.Open(At("b.txt"), WideString(), File::ModeRead), 1);
    EXPECT_EQ(file.GetLength(), 5u);
    File missing;
    EXPECT_EQ(missing.Open(At("none.txt"), WideString(), File::ModeRead), E_FAIL);
    // The failed open left the File closed, so this call gets as far as the check for two empty
    // names.
    EXPECT_THROW(missing.Open(WideString(), WideString(), File::ModeRead), std::runtime_error);
    // A folder ending in a backslash gives a doubled one, which the platform reads as one.
    File doubled(Folder() + WideString(u"\\"), WideString(u"a.txt"), File::ModeRead);
    EXPECT_TRUE(doubled.IsOpen());
}

TEST_F(FileTest, TheWritersModeKeepsContentUntilTruncated)
{
    Put("w.txt", "old text");
    // 0x80000 create, 0x20000 write and 0x10000 read, without 0x40000 exclusive: the existing file
    // opens and keeps its 8 bytes.
    File file(At("w.txt"), WideString(), 0xb0000);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetLength(), 8u);
    EXPECT_EQ(file.Trunc(0), S_OK);
    EXPECT_EQ(file.Write("new", 3, 0), 3);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 8, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "new");
    // The read before this stopped at 3, the end of the file, and -1 carries on from there.
    EXPECT_EQ(file.Read(buffer, 8, -1), 0);
    // An offset past the end gives 0 bytes, not an error.
    EXPECT_EQ(file.Read(buffer, 8, 100), 0);
    EXPECT_EQ(file.Seek(1, 0), 1);
    // From position 1 of "new" two bytes are left, fewer than the 8 asked for.
    EXPECT_EQ(file.Read(buffer, 8, -1), 2);
    EXPECT_EQ(file.Seek(-5, 0), -1);
    file.Close();
    EXPECT_EQ(Get("w.txt"), "new");
}

TEST_F(FileTest, ExclusiveCreationFailsForAnExistingFile)
{
    Put("e.txt", "x");
    File file;
    // 0xF0000 adds the exclusive bit to the mode used above. The same File can then open f.txt,
    // because the refusal left it closed.
    EXPECT_EQ(file.Open(At("e.txt"), WideString(), 0xF0000), E_FAIL);
    EXPECT_EQ(file.Open(At("f.txt"), WideString(), 0xF0000), S_OK);
}

TEST_F(FileTest, WritingAReadOnlyFileRaisesThePublishedError)
{
    Put("r.txt", "x");
    File file(At("r.txt"), WideString(), File::ModeRead);
    try
    {
        file.Write("y", 1, 0);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        // The whole text is compared, so the message, the function, the path and the number passed
        // to Raise all have to stay as they are.
        EXPECT_EQ(std::string(error.what()), "Runtime Error : file is read only : QV::File::Write : "
                                             "Device/ZEDidivuriv/Utilities/Storage/QVFile.cpp : Line 598");
    }
    EXPECT_THROW(file.Trunc(0), std::runtime_error);
    EXPECT_EQ(Get("r.txt"), "x");
}

TEST_F(FileTest, DeleteOnCloseWaitsForTheLastHolder)
{
    // Made with new so that the test can choose the moment its destructor runs.
    File* first = new File(At("t.tmp"), WideString(), File::ModeRead | File::ModeWrite | File::ModeCreate |
                                                          File::ModeDeleteOnClose);
    ASSERT_TRUE(first->IsOpen());
    // The copy brings the holder's count to 2, which turns the next Close into a no-op that still
    // answers S_OK.
    File second(*first);
    EXPECT_EQ(first->Close(), S_OK);
    EXPECT_TRUE(first->IsOpen()) << "a shared descriptor stays with every holder";
    EXPECT_EQ(first->Write("ab", 2, 0), 2);
    // The destructor's Close still sees two holders and deletes nothing; the count drops to 1 when
    // the member is released.
    delete first;
    EXPECT_TRUE(std::filesystem::exists(mFolder + "/t.tmp"));
    // Now the last holder: it closes the descriptor and then deletes the file.
    second.Close();
    EXPECT_FALSE(std::filesystem::exists(mFolder + "/t.tmp"));
}

TEST_F(FileTest, FolderHelpersCreateTestAndListInNameOrder)
{
    const WideString deep = At("a\\b\\c");
    EXPECT_EQ(QV::CreateDirectoryPath(deep), S_OK);
    EXPECT_EQ(QV::CreateDirectoryPath(deep), 1);
    EXPECT_TRUE(QV::DirectoryExists(deep + WideString(u"\\")));
    Put("a/b/Two.txt", "2");
    Put("a/b/one.txt", "1");
    // A folder whose name fits the pattern, to show that the listing leaves it out.
    std::filesystem::create_directory(mFolder + "/a/b/dir.txt");
    EXPECT_EQ(QV::CreateDirectoryPath(At("a\\b\\one.txt")), E_FAIL);
    EXPECT_TRUE(QV::FileExists(At("a\\b\\one.txt")));
    EXPECT_FALSE(QV::DirectoryExists(At("a\\b\\one.txt")));
    QV::StringArray files;
    EXPECT_EQ(QV::ListDirectory(At("a\\b"), WideString(u"*.txt"), files), 2);
    ASSERT_EQ(files.GetCount(), 2u);
    // The order ignores case: by character code "Two.txt" would come first, as T is below o.
    EXPECT_TRUE(*files.GetAt(0) == At("a\\b\\one.txt"));
    EXPECT_TRUE(*files.GetAt(1) == At("a\\b\\Two.txt"));
    EXPECT_EQ(QV::ListDirectory(At("missing"), WideString(u"*"), files), E_NOTIMPL);
    // The two names found before are gone although this call failed.
    EXPECT_EQ(files.GetCount(), 0u);
    EXPECT_TRUE(QV::GetLongPath(At("missing")) == At("missing"));
}

// One path with the text expected from each of the three splitting helpers.
struct PathCase
{
    const char16_t* path;
    const char16_t* withoutExtension;
    const char16_t* directory;
    const char16_t* fileName;
};

TEST(PathHelpers, SplitPathsByTheirSeparators)
{
    // The rows cover a dot in a folder's name, a leading dot, both separators mixed in either
    // order, a trailing backslash and a path without any separator.
    const PathCase cases[] = {
        {u"C:\\a.b\\file", u"C:\\a", u"C:\\a.b", u"file"}, // the last dot, in a folder's name too
        {u"C:\\dir\\f.txt", u"C:\\dir\\f", u"C:\\dir", u"f.txt"},
        {u".profile", u".profile", u".profile", u".profile"},
        {u"C:\\dir\\.profile", u"C:\\dir\\", u"C:\\dir", u".profile"},
        {u"a/b\\c.txt", u"a/b\\c", u"a/b", u"c.txt"},
        {u"a\\b/c.txt", u"a\\b/c", u"a", u"c.txt"},
        {u"C:\\dir\\", u"C:\\dir\\", u"C:\\dir", u"C:\\dir\\"},
        {u"x.tar.gz", u"x.tar", u"x.tar.gz", u"x.tar.gz"},
    };
    for (const auto& c : cases)
    {
        const WideString path(c.path);
        EXPECT_TRUE(QV::RemoveExtension(path) == WideString(c.withoutExtension)) << QV::RemoveExtension(path).ToNarrow().GetBuffer();
        EXPECT_TRUE(QV::GetDirectoryPart(path) == WideString(c.directory)) << QV::GetDirectoryPart(path).ToNarrow().GetBuffer();
        EXPECT_TRUE(QV::GetFileNamePart(path) == WideString(c.fileName)) << QV::GetFileNamePart(path).ToNarrow().GetBuffer();
    }
    EXPECT_TRUE(QV::MakeValidFileName(WideString(u"a:b/c")) == WideString(u"a_b_c"));
    // Each character gets an underscore of its own, so neighbours are not merged and the length
    // stays the same.
    EXPECT_TRUE(QV::MakeValidFileName(WideString(u"\\/:*?\"<>|&;,^()")) == WideString(u"_______________"));
    EXPECT_TRUE(QV::EndsWith(WideString(u"abc"), WideString(u"bc")));
    EXPECT_TRUE(QV::EndsWith(WideString(u"abc"), WideString()));
    EXPECT_FALSE(QV::EndsWith(WideString(u"abc"), WideString(u"Bc")));
    EXPECT_TRUE(QV::PathEndsWithBackslash(WideString(u"C:\\")));
    // A slash does not count here, though GetFileNamePart does split at one.
    EXPECT_FALSE(QV::PathEndsWithBackslash(WideString(u"C:/")));
}
} // namespace
