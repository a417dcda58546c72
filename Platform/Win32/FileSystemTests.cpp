/*
 * Checks the path calls against real files, links and modes on the host's disk. A fixture makes a
 * fresh folder before a test and removes it afterwards, and a helper turns names below it into the
 * UTF-16 paths the calls take. Failures are read back through the last error or errno, so tests
 * reset these first where a stale value could pass for a result. The umask and the injected errors
 * belong to the whole process, so a test that changes them puts them back.
 */
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Widens byte by byte without decoding UTF-8, so it is right for ASCII text only.
std::u16string WidePath(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

class FileSystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep runs side by side out of each other's folders.
        mRoot = fs::temp_directory_path() / ("win32-files-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "folder");
        // The temporary stream closes at the end of the statement, so the four bytes are on disk
        // before the test body runs.
        std::ofstream(mRoot / "file.txt") << "text";
    }
    void TearDown() override { fs::remove_all(mRoot); }

    // Joins as plain text, so that backslashes and forbidden characters in `rest` reach the call
    // unchanged.
    std::u16string Path(const std::string& rest) const { return WidePath(mRoot.string() + "/" + rest); }

    fs::path mRoot;
};

TEST_F(FileSystem, AttributesTellFilesFromFolders)
{
    EXPECT_EQ(GetFileAttributesW(Path("file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(Path("folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // HostPath makes this "folder/../file.txt", which resolves only because SetUp made "folder".
    EXPECT_EQ(GetFileAttributesW(Path("folder\\..\\file.txt").c_str()), FILE_ATTRIBUTE_NORMAL)
        << "either separator";
}

TEST_F(FileSystem, EachKindOfFailureHasItsError)
{
    // The two links name each other, so stat on either fails with ELOOP.
    fs::create_symlink(mRoot / "b", mRoot / "a");
    fs::create_symlink(mRoot / "a", mRoot / "b");
    // "missing\file.txt" and "missing.txt" both fail in stat with ENOENT; only the check of the
    // parent folder tells them apart. 300 characters exceed the usual limit of 255 for one name.
    const struct
    {
        std::u16string path;
        DWORD error;
    } cases[] = {
        {Path("missing.txt"), ERROR_FILE_NOT_FOUND},
        {Path("missing\\file.txt"), ERROR_PATH_NOT_FOUND},
        {Path("file.txt\\inside"), ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\file.txt", ERROR_BAD_NETPATH},
        {u"\\/server/share/file.txt", ERROR_BAD_NETPATH},
        {Path("a<b"), ERROR_INVALID_NAME},
        {Path(std::string(300, 'x')), ERROR_INVALID_NAME},
        {Path("a"), ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const auto& c : cases)
    {
        // Clears the error of the row before, which could otherwise satisfy this one.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.path.begin(), c.path.end());
    }
}

// The host's paths begin with a slash, and POSIX lets "//" begin one too: it is no network path.
TEST_F(FileSystem, AHostPathStartingWithTwoSlashesIsTheSameFile)
{
    // The root is absolute, so one more slash gives "//" at the start, and two more below give
    // "///".
    const std::u16string file = u"/" + Path("file.txt");
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW((u"//" + Path("folder")).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW((u"/" + Path("missing.txt")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::FILE* stream = _wfsopen(file.c_str(), u"rb", _SH_DENYNO);
    EXPECT_NE(stream, nullptr);
    if (stream != nullptr)
        std::fclose(stream);
}

// Read-only is the file's attribute, as _wstat reports it, for every user, the host's
// administrator too.
TEST_F(FileSystem, AFileItsOwnerMayNotWriteIsReadOnly)
{
    // Mode 0444 lacks the owner's write bit, which decides even where access() would let an
    // administrator write.
    fs::permissions(mRoot / "file.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(GetFileAttributesW(Path("file.txt").c_str()), FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
    fs::permissions(mRoot / "file.txt", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(GetFileAttributesW(Path("file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileSystem, AnInjectedErrorHoldsUntilCleared)
{
    // The injected error is looked up before the disk is asked, so a file that exists fails too.
    win32::SetFileAttributesError(Path("file.txt").c_str(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesW(Path("file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    win32::SetFileAttributesError(Path("file.txt").c_str(), 0);
    EXPECT_EQ(GetFileAttributesW(Path("file.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileSystem, TheRunTimeOpensByAWidePath)
{
    std::FILE* file = _wfsopen(Path("file.txt").c_str(), u"rb", _SH_DENYNO);
    ASSERT_NE(file, nullptr);
    char text[8] = {};
    // Asks for 8 bytes and gets the file's 4; the zeros left in the buffer end the string for the
    // next check.
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 4u);
    EXPECT_STREQ(text, "text");
    std::fclose(file);
    EXPECT_EQ(_wfsopen(Path("missing.txt").c_str(), u"rb", _SH_DENYNO), nullptr);
}

// A copy written to replace a file is, from the moment it exists, open to others no more than
// the file is (its execute bits come with its mode later), nor than the umask lets a new file be.
TEST_F(FileSystem, AReplacementIsBornNoMoreOpenThanTheFileItReplaces)
{
    struct Case
    {
        int file; // the replaced file's mode; -1 when there is none
        mode_t umask;
        mode_t born;
    };
    // The expected mode is the old one & 0666 & ~umask: 0755 with 022 gives 0644, and 0644 with
    // 077 gives 0600. Without an old file 0666 is the start, so 022 gives 0644.
    const Case cases[] = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0644, 077, 0600}, {0755, 022, 0644},
        {0666, 002, 0664}, {0000, 022, 0000}, {-1, 022, 0644},   {-1, 077, 0600},
    };
    const mode_t kept = ::umask(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::oct << "file " << c.file << " umask " << c.umask);
        // A target left by the row before would spoil the rows with -1, and a leftover copy would
        // fail with EEXIST.
        fs::remove(mRoot / "target.ini");
        fs::remove(mRoot / "target.ini.new");
        if (c.file >= 0)
        {
            // Written before the chmod, since mode 0000 would keep an ordinary user from opening
            // it.
            std::ofstream(mRoot / "target.ini") << "old";
            ::chmod((mRoot / "target.ini").c_str(), static_cast<mode_t>(c.file));
        }
        ::umask(c.umask);
        std::FILE* stream = CreateReplacementFileW(Path("target.ini.new").c_str(), Path("target.ini").c_str());
        ::umask(0);
        ASSERT_NE(stream, nullptr);
        struct stat born{};
        ASSERT_EQ(::fstat(::fileno(stream), &born), 0);
        EXPECT_EQ(born.st_mode & 07777, c.born);
        // Held open as _wfsopen holds what it opens.
        EXPECT_FALSE(DeleteFileW(Path("target.ini.new").c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        std::fclose(stream);
    }
    ::umask(kept);

    // Made here or not at all.
    errno = 0;
    // SetUp's file.txt already stands at the name, so the exclusive create refuses it.
    EXPECT_EQ(CreateReplacementFileW(Path("file.txt").c_str(), Path("target.ini").c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);
}
} // namespace
