/*
 * Exercises host files through the public calls, on real files in a temporary folder made for each
 * test. The fixture builds a folder and a ten-byte file, and its helpers form paths with a
 * backslash and open them for reading. The tests follow a disk file from open to close, a pipe
 * that has no writer, and a table of opens that must fail with a given error.
 */
#include "Platform/Win32/FifoTestSupport.h"
#include "Platform/Win32/Win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

class HostFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep test processes running side by side out of each
        // other's folders.
        mRoot = fs::temp_directory_path() /
                ("win32-hostfiles-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot / "folder");
        std::ofstream(mRoot / "file.bin", std::ios::binary) << "0123456789";
    }
    void TearDown() override { fs::remove_all(mRoot); }

    std::u16string Path(const std::string& rest) const
    {
        // The backslash makes the opens go through the separator conversion. Widening one char at
        // a time is right only for ASCII paths.
        const std::string text = mRoot.string() + "\\" + rest;
        return std::u16string(text.begin(), text.end());
    }

    static HANDLE OpenForReading(const std::u16string& path)
    {
        return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    fs::path mRoot;
};

TEST_F(HostFiles, AFileOnTheDiskOpensForReadingWithItsSizeAndReadsFromWhereItIsPut)
{
    HANDLE file = OpenForReading(Path("file.bin"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), FILE_TYPE_DISK);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 10);

    // Six of the ten bytes are skipped, so a read with room for 8 gets the 4 that remain.
    LARGE_INTEGER at{};
    at.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    char bytes[8] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "6789");
    ASSERT_TRUE(ReadFile(file, bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(read, 0u) << "at its end";
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(GetFileType(file), FILE_TYPE_UNKNOWN) << "closed";
}

// A pipe with no writer opens at once and reads nothing, as on the platform; only its type tells it
// from a file.
TEST_F(HostFiles, APipeWithoutAWriterOpensAtOnceAndNeverWaits)
{
    win32::test::StrayFifo pipe(mRoot / "pipe.bin");
    ASSERT_TRUE(pipe.Made());

    HANDLE file = OpenForReading(Path("pipe.bin"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), FILE_TYPE_PIPE);
    LARGE_INTEGER size{};
    EXPECT_FALSE(GetFileSizeEx(file, &size)) << "a pipe has no size";
    char bytes[8] = {};
    // Starts at 7 so that the 0 below must have been written by ReadFile.
    DWORD read = 7;
    EXPECT_TRUE(ReadFile(file, bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(pipe.ReaderWaited());
}

TEST_F(HostFiles, WhatCannotBeOpenedForReadingSaysWhy)
{
    struct Case
    {
        std::u16string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    };
    // A missing folder and a missing file both give the host's ENOENT, hence the same error, while
    // a path going through a file gives ENOTDIR. The last two cases name a file that exists, so
    // only the access or the disposition can be the reason.
    const Case cases[] = {
        {Path("missing.bin"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {Path("missing\\file.bin"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {Path("file.bin\\below"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {Path("folder"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {Path("file.bin"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {Path("file.bin"), GENERIC_READ, 2 /* CREATE_ALWAYS */, ERROR_ACCESS_DENIED},
    };
    const std::size_t handles = win32::OpenHandleCount();
    for (const Case& c : cases)
    {
        // Cleared so that the error of the case before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.path.begin(), c.path.end());
    }
    // A failed open must not leave a handle behind.
    EXPECT_EQ(win32::OpenHandleCount(), handles);
}
} // namespace
